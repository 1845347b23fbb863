# bench_cache: the cache discovery and assessment over a generated home, timed beside find.
add_executable(bench_cache bench_cache.cpp)
bench_smallest_run(bench_cache ARGS 0.001)
target_link_libraries(bench_cache PRIVATE quorvel-tools)
