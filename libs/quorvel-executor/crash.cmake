# The crash seams the programs carry in test builds only: a kill right after the Nth move into the
# Trash, deletion or journalled start of a removal. A build without the tests does nothing there.
if(QUORVEL_TESTS)
  target_sources(quorvel-executor PRIVATE src/crash_seam.cpp)
else()
  target_sources(quorvel-executor PRIVATE src/crash_seam_none.cpp)
endif()

# A child process killed before each journal write, then recovery. It runs git, so alone. The
# case that tries every kill point grows with the journal writes a run makes and bounds each of
# its attempts itself, so the program's limit only stops a run gone wrong: a few minutes on an
# idle machine, about ten beside a full build on two processors.
quorvel_add_test(executor_crash_tests tests/crash_test.cpp SERIAL TIMEOUT 1800 quorvel-executor)
find_package(SQLite3 REQUIRED)
if(TARGET executor_crash_tests)
  target_link_libraries(executor_crash_tests PRIVATE SQLite::SQLite3)
endif()
