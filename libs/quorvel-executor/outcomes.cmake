target_sources(quorvel-executor PRIVATE src/outcome.cpp)
