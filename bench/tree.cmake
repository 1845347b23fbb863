# bench_tree: the candidate-folder walk over a generated scratch folder, timed beside find.
add_executable(bench_tree bench_tree.cpp)
bench_smallest_run(bench_tree ARGS 0.001)
target_link_libraries(bench_tree PRIVATE quorvel-safety)
