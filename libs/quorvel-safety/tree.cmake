# The tree walk, agent scratch folders and the shared content check.
target_sources(quorvel-safety PRIVATE
  src/tree.cpp
  src/store.cpp)

quorvel_add_test(safety_tree_test tests/tree_test.cpp quorvel-safety)
quorvel_add_test(safety_store_test tests/store_test.cpp quorvel-safety)
