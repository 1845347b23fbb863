target_sources(quorvel-executor PRIVATE src/execute.cpp)
quorvel_add_test(executor_tests tests/execute_test.cpp quorvel-executor)
