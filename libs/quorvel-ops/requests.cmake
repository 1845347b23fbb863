target_sources(quorvel-ops PRIVATE src/requests.cpp)
quorvel_add_test(ops_tests tests/requests_test.cpp quorvel-ops)
