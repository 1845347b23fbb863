# bench_usage: the transcript readers beside a bare simdjson On-Demand loop over the same
# generated Claude Code and Codex files.
find_package(simdjson CONFIG REQUIRED)
add_executable(bench_usage bench_usage.cpp)
bench_smallest_run(bench_usage ARGS 0.001)
target_link_libraries(bench_usage PRIVATE quorvel-adapters simdjson::simdjson)
