# The clean-up commands: preview, discarding previews, execution with its events, the outcome
# log and the free-space checks after a clean-up.
target_sources(quorvel-desktop-lib PRIVATE src/cleanup/method_label.cpp src/cleanup/preview.cpp
               src/cleanup/execute.cpp src/cleanup/aftermath.cpp src/cleanup/bind.cpp)

# Previews and clean-ups of the generated developer home.
quorvel_add_test(desktop_tests tests/cleanup_preview_test.cpp quorvel-desktop-lib quorvel-devhome)
quorvel_add_test(desktop_tests tests/cleanup_execute_test.cpp quorvel-desktop-lib quorvel-devhome)
quorvel_add_test(desktop_tests tests/cleanup_aftermath_test.cpp quorvel-desktop-lib)

# Both programs on one journal: the desktop's state open while the real `quorvel` runs beside it.
# Each case runs whole clean-ups of both programs, minutes on a loaded machine: a process and a
# time limit of its own each.
if(QUORVEL_TESTS AND TARGET quorvel AND TARGET quorvel-mcp-testing)
  quorvel_add_test(desktop_journal_tests tests/journal_two_programs_test.cpp ALONE quorvel-desktop-lib
                   quorvel-mcp-testing)
  target_include_directories(desktop_journal_tests PRIVATE tests ${PROJECT_SOURCE_DIR}/apps/cli/tests)
  target_compile_definitions(desktop_journal_tests PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>"
                             QUORVEL_CLI_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(desktop_journal_tests quorvel)
endif()
