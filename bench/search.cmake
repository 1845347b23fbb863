# bench_search: the session search beside `grep -F -i -c` over generated transcripts.
add_executable(bench_search bench_search.cpp)
target_link_libraries(bench_search PRIVATE quorvel-desktop-lib)
