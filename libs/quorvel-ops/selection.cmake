target_sources(quorvel-ops PRIVATE src/selection.cpp)
quorvel_add_test(ops_tests tests/selection_test.cpp quorvel-ops)
