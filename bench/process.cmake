# bench_process: a process snapshot with arguments beside ps on the same machine.
add_executable(bench_process bench_process.cpp)
bench_smallest_run(bench_process ARGS 2)
target_link_libraries(bench_process PRIVATE quorvel-core)
