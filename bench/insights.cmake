# bench_insights: how long the insights command holds the journal's lock, beside a bare SELECT
# of the same rows.
add_executable(bench_insights bench_insights.cpp)
bench_smallest_run(bench_insights ARGS 1000 10)
target_link_libraries(bench_insights PRIVATE quorvel-desktop-lib SQLite::SQLite3)
