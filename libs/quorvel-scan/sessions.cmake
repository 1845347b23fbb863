target_sources(quorvel-scan PRIVATE src/sessions.cpp src/projects.cpp)
quorvel_add_test(scan_tests tests/sessions_test.cpp quorvel-scan)
quorvel_add_test(scan_tests tests/projects_test.cpp quorvel-scan)
