# Scan-folder suggestions from the agents' sessions and worktree folders.
target_sources(quorvel-desktop-lib PRIVATE src/suggest/suggest.cpp)

quorvel_add_test(desktop_tests tests/suggest_roots_test.cpp quorvel-desktop-lib)
