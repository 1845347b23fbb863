target_sources(quorvel-scan PRIVATE src/run.cpp)
quorvel_add_test(scan_tests tests/run_test.cpp quorvel-scan)
