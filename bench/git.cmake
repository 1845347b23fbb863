# bench_git: inspecting a worktree of a large generated repository beside git status alone, and
# many worktrees through the parallel map beside one after another.
add_executable(bench_git bench_git.cpp)
bench_smallest_run(bench_git ARGS 200 1 2)
target_link_libraries(bench_git PRIVATE quorvel-core)
