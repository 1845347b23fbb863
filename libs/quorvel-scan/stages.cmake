target_sources(quorvel-scan PRIVATE src/stages.cpp)
quorvel_add_test(scan_tests tests/stages_test.cpp quorvel-scan)
