target_sources(quorvel-scan PRIVATE src/options.cpp)
quorvel_add_test(scan_tests tests/options_test.cpp quorvel-scan)
quorvel_add_test(scan_tests tests/size_cache_scan_test.cpp quorvel-scan)
