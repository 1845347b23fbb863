# bench_mcp: the agent-protocol server's round trip, start-up and folder check beside cat, the
# program's --version and its report. Needs the generated home and the program.
if(TARGET quorvel-devhome AND TARGET quorvel)
  add_executable(bench_mcp bench_mcp.cpp)
  bench_smallest_run(bench_mcp ARGS 0.01)
  target_link_libraries(bench_mcp PRIVATE quorvel-devhome quorvel-ops quorvel-core)
  target_compile_definitions(bench_mcp PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(bench_mcp quorvel)
endif()
