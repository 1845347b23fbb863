target_sources(quorvel-ops PRIVATE src/report.cpp)
quorvel_add_test(ops_tests tests/report_test.cpp quorvel-ops)
