target_sources(quorvel-ops PRIVATE src/report.cpp)
quorvel_add_test(ops_report_test tests/report_test.cpp quorvel-ops)
