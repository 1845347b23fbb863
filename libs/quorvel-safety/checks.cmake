target_sources(quorvel-safety PRIVATE src/checks.cpp)

quorvel_add_test(safety_checks_test tests/checks_test.cpp quorvel-safety)
