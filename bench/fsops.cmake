# bench_fsops: remove_tree and move_to_trash of a generated tree, timed beside rm -rf and mv.
add_executable(bench_fsops bench_fsops.cpp)
bench_smallest_run(bench_fsops ARGS --folders 100)
target_link_libraries(bench_fsops PRIVATE quorvel-executor)
