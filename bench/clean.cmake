# bench_clean: carrying out a deletion, a move to the Trash and a session archive, timed beside
# rm -rf, du -s with mv, and tar with sha256sum.
add_executable(bench_clean bench_clean.cpp)
bench_smallest_run(bench_clean ARGS 0.01)
target_link_libraries(bench_clean PRIVATE quorvel-executor)
