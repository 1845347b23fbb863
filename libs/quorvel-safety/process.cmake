target_sources(quorvel-safety PRIVATE src/process.cpp)

quorvel_add_test(safety_process_test tests/process_test.cpp quorvel-safety)
