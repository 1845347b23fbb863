target_sources(quorvel-scan PRIVATE src/report.cpp)
quorvel_add_test(scan_tests tests/report_test.cpp quorvel-scan)
target_sources(quorvel-scan PRIVATE src/report_rows.cpp)
quorvel_add_test(scan_tests tests/report_rows_test.cpp quorvel-scan)
