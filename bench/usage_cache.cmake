# bench_usage_cache: the usage report cold and warm beside a bare parallel read of the same
# generated transcripts.
add_executable(bench_usage_cache bench_usage_cache.cpp)
bench_smallest_run(bench_usage_cache ARGS 0.01)
target_link_libraries(bench_usage_cache PRIVATE quorvel-desktop-lib)
