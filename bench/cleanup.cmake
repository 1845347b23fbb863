# bench_cleanup: the desktop's history command beside a bare read of the same journal rows, and
# its clean-up command beside the executor's own loop over the same kind of plan.
add_executable(bench_cleanup bench_cleanup.cpp)
bench_smallest_run(bench_cleanup ARGS --folders 10)
target_link_libraries(bench_cleanup PRIVATE quorvel-desktop-lib quorvel-desktop-testpages SQLite::SQLite3)
