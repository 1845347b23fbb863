# bench_search: the session search beside `grep -F -i -c` over generated transcripts.
add_executable(bench_search bench_search.cpp)
bench_smallest_run(bench_search ARGS 0.001)
target_link_libraries(bench_search PRIVATE quorvel-desktop-lib)
