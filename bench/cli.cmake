# bench_cli: `quorvel --json` of the generated developer home, with and without its size cache,
# timed beside du over the same items. Needs the generated home and the program.
if(TARGET quorvel-devhome AND TARGET quorvel)
  add_executable(bench_cli bench_cli.cpp)
  bench_smallest_run(bench_cli ARGS 0.01)
  target_link_libraries(bench_cli PRIVATE quorvel-devhome quorvel-core)
  target_compile_definitions(bench_cli PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(bench_cli quorvel)
endif()
