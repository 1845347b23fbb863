# Automatic rule runs: the plausibility guards, the clean-up of each automatic rule under the
# clean lock, and the notification of what the rules moved.
target_sources(quorvel-desktop-lib PRIVATE src/auto/guards.cpp src/auto/locked.cpp src/auto/run.cpp
               src/auto/notify.cpp)

quorvel_add_test(desktop_auto_tests tests/auto_guards_test.cpp quorvel-desktop-lib)
