target_sources(quorvel-executor PRIVATE src/execute.cpp src/execute_plan.cpp)
quorvel_add_test(executor_tests tests/execute_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/execute_plan_test.cpp quorvel-executor)
