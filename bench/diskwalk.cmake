# bench_diskwalk: the desktop's parallel disk walk over a generated tree, timed beside du and gdu.
add_executable(bench_diskwalk bench_diskwalk.cpp)
bench_smallest_run(bench_diskwalk ARGS 0.001)
target_link_libraries(bench_diskwalk PRIVATE quorvel-desktop-lib)
