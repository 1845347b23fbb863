target_sources(quorvel-executor PRIVATE src/fsops.cpp src/fsops_trash.cpp)
quorvel_add_test(executor_tests tests/fsops_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/trash_test.cpp quorvel-executor)
