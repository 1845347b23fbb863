# bench_trash_due: the automatic Trash emptying's choice of due items beside a bare read of the
# same journal rows.
add_executable(bench_trash_due bench_trash_due.cpp)
bench_smallest_run(bench_trash_due ARGS --sizes 1000)
target_link_libraries(bench_trash_due PRIVATE quorvel-desktop-lib quorvel-desktop-testpages SQLite::SQLite3)
