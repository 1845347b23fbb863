target_sources(quorvel-executor PRIVATE src/archive.cpp)
