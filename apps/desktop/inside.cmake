# Look inside a found folder and reveal a found path.
target_sources(quorvel-desktop-lib PRIVATE src/inside/inside.cpp src/inside/reveal.cpp src/inside/bind.cpp)
