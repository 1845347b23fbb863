# The per-project rules file.
target_sources(quorvel-safety PRIVATE
  src/project_config.cpp
  src/project_config_files.cpp)

quorvel_add_test(safety_project_config_test tests/project_config_test.cpp quorvel-safety)
quorvel_add_test(safety_project_config_files_test tests/project_config_files_test.cpp quorvel-safety)
if(TARGET safety_project_config_files_test)
  target_include_directories(safety_project_config_files_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
