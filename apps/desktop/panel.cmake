# The menu-bar panel's actions and counting one rule's matches.
target_sources(quorvel-desktop-lib PRIVATE src/panel/panel.cpp src/panel/bind.cpp)

quorvel_add_test(desktop_tests tests/panel_action_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/rule_matches_test.cpp quorvel-desktop-lib)
# Every command of the interface's table has a body once the program binds them all.
quorvel_add_test(desktop_tests tests/all_commands_bound_test.cpp quorvel-desktop-lib)
