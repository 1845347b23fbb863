# History entries: one journal row as the history, the insights and the Trash emptying read it.
target_sources(quorvel-desktop-lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/history/history_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/history/history_json.cpp)

quorvel_add_test(desktop_tests tests/history_entry_test.cpp quorvel-desktop-lib)
