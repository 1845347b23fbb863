target_sources(quorvel-executor PRIVATE src/purge.cpp)
