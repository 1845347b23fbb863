# Recovery of operations a crash left unfinished.
target_sources(quorvel-executor PRIVATE src/recovery.cpp)
