target_sources(quorvel-ops PRIVATE src/settings.cpp src/cli_support.cpp src/read_file.cpp)
quorvel_add_test(ops_tests tests/settings_test.cpp quorvel-ops)
quorvel_add_test(ops_tests tests/cli_support_test.cpp quorvel-ops)
