target_sources(quorvel-core PRIVATE
  src/process.cpp
  src/process_linux.cpp)

quorvel_add_test(core_tests tests/process_test.cpp quorvel-core)
