target_sources(quorvel-ops PRIVATE src/summary.cpp src/files.cpp)
quorvel_add_test(ops_summary_test tests/summary_test.cpp quorvel-ops)
