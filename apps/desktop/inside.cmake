# Look inside a found folder and reveal a found path.
target_sources(quorvel-desktop-lib PRIVATE src/inside/inside.cpp src/inside/reveal.cpp src/inside/bind.cpp)

quorvel_add_test(desktop_tests tests/inside_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/reveal_test.cpp quorvel-desktop-lib)
