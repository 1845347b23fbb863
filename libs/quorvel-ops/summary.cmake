target_sources(quorvel-ops PRIVATE src/summary.cpp src/files.cpp)
quorvel_add_test(ops_tests tests/summary_test.cpp quorvel-ops)
quorvel_add_test(ops_tests tests/summary_read_test.cpp quorvel-ops)
