# The activity index and the search for processes agents left running.
target_sources(quorvel-adapters PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/activity/activity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/activity/orphans.cpp)
if(APPLE)
  target_sources(quorvel-adapters PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/activity/platform_macos.cpp)
else()
  target_sources(quorvel-adapters PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/activity/platform_linux.cpp)
endif()

quorvel_add_test(adapters_tests ${CMAKE_CURRENT_LIST_DIR}/tests/activity_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests ${CMAKE_CURRENT_LIST_DIR}/tests/orphans_test.cpp quorvel-adapters)
