target_sources(quorvel-ops PRIVATE src/applog.cpp)
quorvel_add_test(ops_applog_test tests/applog_test.cpp quorvel-ops)
