# Emptying the program's own Trash items: by the user's choice and automatically when due.
target_sources(quorvel-desktop-lib PRIVATE src/trash/empty.cpp src/trash/due.cpp src/trash/run.cpp)

quorvel_add_test(desktop_trash_tests tests/trash_test.cpp quorvel-desktop-lib)
