target_sources(quorvel-executor PRIVATE src/remove_folder.cpp src/worktree_ops.cpp src/link_files.cpp
  src/stop_official.cpp)
quorvel_add_test(executor_tests tests/remove_folder_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/worktree_ops_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/stop_official_test.cpp quorvel-executor)
