# Folder suggestions for the first choice of folders to scan.
target_sources(quorvel-desktop-lib PRIVATE src/roots/suggest.cpp src/roots/count.cpp)

quorvel_add_test(desktop_tests tests/roots_test.cpp quorvel-desktop-lib)
