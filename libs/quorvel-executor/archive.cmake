target_sources(quorvel-executor PRIVATE src/archive.cpp)
quorvel_add_test(executor_tests tests/archive_test.cpp quorvel-executor)
