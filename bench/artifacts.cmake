# bench_artifacts: build-output candidates of generated repositories assessed beside the same
# checks by git, find and xargs.
add_executable(bench_artifacts bench_artifacts.cpp)
bench_smallest_run(bench_artifacts ARGS 3)
target_link_libraries(bench_artifacts PRIVATE quorvel-safety)
