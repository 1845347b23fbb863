# The Claude Code and OpenCode adapters.
target_sources(quorvel-adapters PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/agents/claude.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/agents/claude_desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/agents/opencode_adapter.cpp)

quorvel_add_test(adapters_tests ${CMAKE_CURRENT_LIST_DIR}/tests/claude_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests ${CMAKE_CURRENT_LIST_DIR}/tests/opencode_adapter_test.cpp
                 quorvel-adapters SQLite::SQLite3)
