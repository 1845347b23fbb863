# bench_scan: the whole scan of a generated developer home, checked against its manifest and du,
# timed cold and warm beside du and git status doing the same work.
add_executable(bench_scan bench_scan.cpp)
bench_smallest_run(bench_scan ARGS 0.01)
target_link_libraries(bench_scan PRIVATE quorvel-devhome-check)
