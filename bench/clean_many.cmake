# bench_clean_many: `quorvel clean --yes` of thousands of small build folders, in one repository
# and spread over many, timed beside `trash-put` of the same folders. Needs the program.
if(TARGET quorvel)
  add_executable(bench_clean_many bench_clean_many.cpp)
  target_compile_definitions(bench_clean_many PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(bench_clean_many quorvel)
endif()
