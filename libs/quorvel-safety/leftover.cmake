# Folders that removed agents left behind.
target_sources(quorvel-safety PRIVATE src/leftover.cpp)

quorvel_add_test(safety_leftover_test tests/leftover_test.cpp quorvel-safety)
