# Insights, the disk map and thinning local snapshots, as commands.
target_sources(quorvel-desktop-lib PRIVATE src/insight_commands/insights.cpp src/insight_commands/disk_map.cpp
               src/insight_commands/thin.cpp src/insight_commands/bind.cpp)

quorvel_add_test(desktop_tests tests/insight_commands_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/disk_map_commands_test.cpp quorvel-desktop-lib)
