target_sources(quorvel-executor PRIVATE src/plan.cpp)
