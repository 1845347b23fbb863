target_sources(quorvel-ops PRIVATE src/settings.cpp)
quorvel_add_test(ops_settings_test tests/settings_test.cpp quorvel-ops)
