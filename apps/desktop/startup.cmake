# The program's start: the configuration thread, the setup step, the window events, a second
# launch, the start-at-login entry.
target_sources(quorvel-desktop-lib PRIVATE src/startup/setup.cpp src/startup/program.cpp src/startup/login_item.cpp)

quorvel_add_test(desktop_tests tests/startup_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/login_item_test.cpp quorvel-desktop-lib)
