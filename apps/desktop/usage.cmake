# Agent usage and cost per project folder, with the journal's usage cache.
target_sources(quorvel-desktop-lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/transcripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/compute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/usage_json.cpp)

quorvel_add_test(desktop_tests tests/usage_compute_test.cpp quorvel-desktop-lib)
