target_sources(quorvel-scan PRIVATE src/options.cpp)
quorvel_add_test(scan_options_test tests/options_test.cpp quorvel-scan)
