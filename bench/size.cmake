# bench_size: measuring walks over generated trees, timed beside du and gdu.
add_executable(bench_size bench_size.cpp)
bench_smallest_run(bench_size ARGS 0.001)
target_link_libraries(bench_size PRIVATE quorvel-core)
