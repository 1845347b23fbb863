# The Claude Code and OpenCode adapters.
target_sources(quorvel-adapters PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/claude.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/claude_desktop.cpp)

quorvel_add_test(adapters_claude_test ${CMAKE_CURRENT_LIST_DIR}/tests/claude_test.cpp quorvel-adapters)
