target_sources(quorvel-ops PRIVATE src/lock.cpp)
quorvel_add_test(ops_tests tests/lock_test.cpp quorvel-ops)
