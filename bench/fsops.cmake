# bench_fsops: remove_tree and move_to_trash of a generated tree, timed beside rm -rf and mv.
add_executable(bench_fsops bench_fsops.cpp)
target_link_libraries(bench_fsops PRIVATE quorvel-executor)
