# Disk warnings: low free space, a disk filling within two weeks, folders growing fast.
target_sources(quorvel-desktop-lib PRIVATE src/warnings/warning.cpp src/warnings/check.cpp)

quorvel_add_test(desktop_warnings_tests tests/warnings_test.cpp quorvel-desktop-lib)
