# bench_process: a process snapshot with arguments beside ps on the same machine.
add_executable(bench_process bench_process.cpp)
target_link_libraries(bench_process PRIVATE quorvel-core)
