# A child process killed before each journal write, then recovery. It runs git, so alone.
quorvel_add_test(executor_crash_tests tests/crash_test.cpp SERIAL quorvel-executor)
find_package(SQLite3 REQUIRED)
if(TARGET executor_crash_tests)
  target_link_libraries(executor_crash_tests PRIVATE SQLite::SQLite3)
endif()
