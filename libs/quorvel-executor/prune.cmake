target_sources(quorvel-executor PRIVATE src/prune.cpp)
