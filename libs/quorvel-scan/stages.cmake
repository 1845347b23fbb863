target_sources(quorvel-scan PRIVATE src/stages.cpp)
quorvel_add_test(scan_stages_test tests/stages_test.cpp quorvel-scan)
