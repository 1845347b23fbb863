target_sources(quorvel-ops PRIVATE src/requests.cpp)
quorvel_add_test(ops_requests_test tests/requests_test.cpp quorvel-ops)
