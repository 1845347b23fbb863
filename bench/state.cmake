# bench_state: journalling a large plan and many single events, beside a plain loop of prepared
# INSERTs through SQLite's C interface on the same tables.
add_executable(bench_state bench_state.cpp)
bench_smallest_run(bench_state ARGS 1 10 100)
target_link_libraries(bench_state PRIVATE quorvel-core SQLite::SQLite3)
