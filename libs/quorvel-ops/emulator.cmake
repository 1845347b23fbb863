target_sources(quorvel-ops PRIVATE src/emulator.cpp)
