target_sources(quorvel-ops PRIVATE src/applog.cpp)
quorvel_add_test(ops_tests tests/applog_test.cpp quorvel-ops)
