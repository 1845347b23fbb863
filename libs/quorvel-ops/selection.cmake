target_sources(quorvel-ops PRIVATE src/selection.cpp)
quorvel_add_test(ops_selection_test tests/selection_test.cpp quorvel-ops)
