# Insights: snapshots of each scan report and the growth, free-space and gains figures.
target_sources(quorvel-desktop-lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/insights/snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/insights/trends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/insights/gains.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/insights/insights_json.cpp)

quorvel_add_test(desktop_tests tests/insights_snapshot_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/insights_test.cpp quorvel-desktop-lib)
