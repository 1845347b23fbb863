target_sources(quorvel-executor PRIVATE src/plan.cpp)
quorvel_add_test(executor_tests tests/plan_records_test.cpp quorvel-executor)
