# Worktree removal, pruning and repair.
target_sources(quorvel-safety PRIVATE src/worktree.cpp)

quorvel_add_test(safety_worktree_test tests/worktree_test.cpp quorvel-safety)
