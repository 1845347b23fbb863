# The runner's cost per command against a bare spawn-and-wait loop.
add_executable(bench_exec bench_exec.cpp)
bench_smallest_run(bench_exec ARGS 20)
target_link_libraries(bench_exec PRIVATE quorvel-core)
