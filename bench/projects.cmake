# bench_projects: the app-project index of generated repositories, timed beside find with the
# same pruned names and depth.
add_executable(bench_projects bench_projects.cpp)
bench_smallest_run(bench_projects ARGS 0.01)
target_link_libraries(bench_projects PRIVATE quorvel-tools)
