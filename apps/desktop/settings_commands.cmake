# The settings and policy commands, reading a closed emulator on request and the problem report.
target_sources(quorvel-desktop-lib PRIVATE src/settings/commands.cpp src/settings/commands_emulator.cpp
               src/settings/commands_report.cpp src/settings/commands_bind.cpp)

quorvel_add_test(desktop_tests tests/settings_commands_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/emulator_read_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/problem_report_test.cpp quorvel-desktop-lib)
