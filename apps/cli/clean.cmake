# The terminal clean-up `quorvel clean`: candidates and selection, the plan and its texts, the
# question, and the run under the clean lock.
target_sources(quorvel-cli PRIVATE src/clean/run_clean.cpp src/clean/select.cpp src/clean/plan_text.cpp)
# The pause a run takes for the tests between two items, in test builds only.
if(QUORVEL_TESTS)
  target_sources(quorvel-cli PRIVATE src/clean/pause_seam.cpp)
else()
  target_sources(quorvel-cli PRIVATE src/clean/pause_seam_none.cpp)
endif()

if(QUORVEL_TESTS)
  quorvel_add_test(cli_tests tests/clean_text_test.cpp quorvel-cli)
  # Policy files under a temporary system root, read in this process.
  quorvel_add_test(cli_tests tests/clean_policy_test.cpp quorvel-cli)
  # The real program (QUORVEL_BINARY) on real repositories; a `git` of its own waits before a
  # worktree removal (CLEAN_GIT_WRAPPER). Its scans and that `git` are seen by name, hence SERIAL.
  add_executable(clean_git_wrapper tests/clean_git_wrapper.cpp)
  quorvel_add_test(cli_serial_tests tests/clean_program_test.cpp quorvel-cli)
  # Repositories and a caller environment that name git configuration of their own.
  quorvel_add_test(cli_serial_tests tests/clean_git_prefix_test.cpp quorvel-cli)
  # Interrupts, refusals, unwritable output and a missing git, through the real program and
  # `quorvel mcp`; its scans run a stand-in rustup seen by name.
  quorvel_add_test(cli_serial_tests tests/truthful_program_test.cpp quorvel-cli quorvel-mcp-testing)
  # Protections written in the settings as a user writes them, and names that are not UTF-8.
  quorvel_add_test(cli_serial_tests tests/clean_protections_test.cpp quorvel-cli)
  quorvel_add_test(cli_serial_tests tests/names_program_test.cpp quorvel-cli)
  # Picks inside other picks: a worktree with a Ready build folder of its own.
  quorvel_add_test(cli_serial_tests tests/clean_nested_test.cpp quorvel-cli)
  # A few hundred items in one repository: the git processes counted, and the repository changed
  # while the run waits between two items (QUORVEL_TEST_PAUSE_BEFORE).
  quorvel_add_test(cli_serial_tests tests/clean_many_test.cpp quorvel-cli)
  # The program killed right after a deletion, a journalled start or a move (its crash seams),
  # then run again; the journal read as the history reads it.
  quorvel_add_test(cli_serial_tests tests/clean_crash_test.cpp quorvel-cli)
  target_compile_definitions(cli_serial_tests PRIVATE CLEAN_GIT_WRAPPER="$<TARGET_FILE:clean_git_wrapper>")
  add_dependencies(cli_serial_tests clean_git_wrapper)
endif()

if(QUORVEL_TESTS)
  # Stand-ins for simctl, docker, adb and ollama printing ids a command line must not carry.
  quorvel_add_test(cli_serial_tests tests/hostile_tool_values_test.cpp quorvel-cli)
endif()
