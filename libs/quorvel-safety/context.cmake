target_sources(quorvel-safety PRIVATE src/context.cpp)

quorvel_add_test(safety_context_test tests/context_test.cpp quorvel-safety)
