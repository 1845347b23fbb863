target_sources(quorvel-safety PRIVATE src/verdict.cpp)

quorvel_add_test(safety_verdict_test tests/verdict_test.cpp quorvel-safety)
