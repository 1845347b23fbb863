# Put-back from the Trash and emptying the Trash entries this program made.
target_sources(quorvel-executor PRIVATE src/putback.cpp src/emptying.cpp)
quorvel_add_test(executor_tests tests/putback_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/emptying_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/trash_newcomer_test.cpp quorvel-executor)
