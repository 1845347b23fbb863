# The test host: the dispatcher and grants over a real state, served over HTTP on 127.0.0.1 for
# tests and the interface's benchmarks. A test-only library and program; the shipped program never
# links them.
if(QUORVEL_TESTS OR QUORVEL_BENCH)
  add_library(quorvel-desktop-testhost STATIC testhost/src/host.cpp testhost/src/http.cpp)
  target_include_directories(quorvel-desktop-testhost PUBLIC testhost/include PRIVATE testhost/src)
  target_link_libraries(quorvel-desktop-testhost PUBLIC quorvel-desktop-lib quorvel-desktop-testpages)

  add_executable(quorvel-test-host testhost/src/main.cpp)
  target_link_libraries(quorvel-test-host PRIVATE quorvel-desktop-testhost quorvel-testkit)

  quorvel_add_test(desktop_tests testhost/tests/testhost_test.cpp ALONE quorvel-desktop-testhost)
endif()

if(QUORVEL_TESTS)
  # Writes scan snapshots into a journal, for the browser tests' data folders.
  add_executable(quorvel-snapshot-writer tests/snapshot_writer.cpp)
  target_link_libraries(quorvel-snapshot-writer PRIVATE quorvel-core)
endif()

# The journal under concurrent use: the test host's rule runs, clean-ups, put-backs and reads on
# threads, the real `quorvel` and a helper program in processes beside them, the journal checked
# after every round.
# A bounded run in the suite (label "stress"); QUORVEL_STRESS_SECONDS makes it longer.
if(QUORVEL_TESTS AND TARGET quorvel)
  add_executable(desktop_stress_tests tests/journal_stress_test.cpp)
  target_link_libraries(desktop_stress_tests PRIVATE quorvel-desktop-testhost quorvel-testkit GTest::gtest
                        GTest::gtest_main)
  target_include_directories(desktop_stress_tests PRIVATE tests ${PROJECT_SOURCE_DIR}/apps/cli/tests)
  target_compile_definitions(desktop_stress_tests PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_executable(journal_stress_child tests/journal_stress_child.cpp)
  target_link_libraries(journal_stress_child PRIVATE quorvel-core SQLite::SQLite3)
  target_compile_definitions(desktop_stress_tests PRIVATE
                             QUORVEL_STRESS_CHILD="$<TARGET_FILE:journal_stress_child>")
  add_dependencies(desktop_stress_tests quorvel journal_stress_child)
  add_test(NAME journal_stress COMMAND desktop_stress_tests)
  set_tests_properties(journal_stress PROPERTIES LABELS stress TIMEOUT 600 RUN_SERIAL TRUE)
endif()
