target_sources(quorvel-executor PRIVATE src/purge.cpp)
quorvel_add_test(executor_tests tests/agent_commands_test.cpp quorvel-executor)
