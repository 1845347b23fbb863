# bench_upkeep: git upkeep over generated repositories with their own bare origins, beside the same
# git command lines run bare on as many threads and one after another.
add_executable(bench_upkeep bench_upkeep.cpp)
bench_smallest_run(bench_upkeep ARGS 1 10 2)
target_link_libraries(bench_upkeep PRIVATE quorvel-tools)
