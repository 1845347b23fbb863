# bench_usage: the transcript readers beside a bare simdjson On-Demand loop over the same
# generated Claude Code and Codex files.
find_package(simdjson CONFIG REQUIRED)
add_executable(bench_usage bench_usage.cpp)
target_link_libraries(bench_usage PRIVATE quorvel-adapters simdjson::simdjson)
