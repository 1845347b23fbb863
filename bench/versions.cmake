# bench_versions: the version-use reading and last_use over generated trees, timed beside find.
add_executable(bench_versions bench_versions.cpp)
bench_smallest_run(bench_versions ARGS 0.01)
target_link_libraries(bench_versions PRIVATE quorvel-tools)
