target_sources(quorvel-core PRIVATE
  src/process.cpp
  src/process_linux.cpp)

quorvel_add_test(core_process_test tests/process_test.cpp quorvel-core)
