# The free-space check after a clean-up, its pair of checks on a thread, and thinning local
# snapshots.
target_sources(quorvel-desktop-lib PRIVATE src/space/check.cpp src/space/thin.cpp src/space/check_pair.cpp)

quorvel_add_test(desktop_tests tests/space_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/space_thread_test.cpp quorvel-desktop-lib)
