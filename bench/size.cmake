# bench_size: measuring walks over generated trees, timed beside du and gdu.
add_executable(bench_size bench_size.cpp)
target_link_libraries(bench_size PRIVATE quorvel-core)
