# The program's start: the configuration thread, the setup step, the window events, a second
# launch.
target_sources(quorvel-desktop-lib PRIVATE src/startup/setup.cpp src/startup/program.cpp)

quorvel_add_test(desktop_tests tests/startup_test.cpp quorvel-desktop-lib)
