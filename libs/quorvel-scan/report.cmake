target_sources(quorvel-scan PRIVATE src/report.cpp)
quorvel_add_test(scan_report_test tests/report_test.cpp quorvel-scan)
