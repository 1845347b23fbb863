# bench_clean_many: `quorvel clean --yes` of thousands of small build folders, in one repository
# and spread over many, timed beside `trash-put` of the same folders. Needs the program.
# Its smallest run is scale 0.01 (10 and 30 folders, some twenty seconds released), named where
# the benchmarks name theirs.
if(TARGET quorvel)
  add_executable(bench_clean_many bench_clean_many.cpp)
  target_compile_definitions(bench_clean_many PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(bench_clean_many quorvel)
  if(COMMAND bench_smallest_run)
    bench_smallest_run(bench_clean_many ARGS 0.01)
  endif()
endif()
