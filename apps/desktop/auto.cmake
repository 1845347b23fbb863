# Automatic rule runs: the plausibility guards, the clean-up of each automatic rule under the
# clean lock, and the notification of what the rules moved.
target_sources(quorvel-desktop-lib PRIVATE src/auto/guards.cpp src/auto/locked.cpp src/auto/run.cpp
               src/auto/notify.cpp)

quorvel_add_test(desktop_auto_tests tests/auto_guards_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_auto_tests tests/auto_run_test.cpp quorvel-desktop-lib)

# The second program the tests run on the same data folder: it holds the clean lock, or runs
# the automatic rules and kills itself before its Nth journal write.
if(QUORVEL_TESTS)
  add_executable(desktop_auto_child tests/auto_child.cpp)
  target_link_libraries(desktop_auto_child PRIVATE quorvel-desktop-lib quorvel-desktop-testpages quorvel-testkit SQLite::SQLite3)
  target_include_directories(desktop_auto_child PRIVATE tests)
  add_dependencies(desktop_auto_tests desktop_auto_child)
  target_compile_definitions(desktop_auto_tests PRIVATE QUORVEL_AUTO_CHILD="$<TARGET_FILE:desktop_auto_child>")
endif()
quorvel_add_test(desktop_auto_tests tests/auto_kill_test.cpp quorvel-desktop-lib)
