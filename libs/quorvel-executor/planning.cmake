# Planning: requests turned into plans of actions and exclusions, and plans revised.
target_sources(quorvel-executor PRIVATE src/planning.cpp)
quorvel_add_test(executor_tests tests/planning_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/scan_status_test.cpp quorvel-executor)
