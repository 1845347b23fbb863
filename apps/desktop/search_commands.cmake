# The search through agent transcripts and the sessions' usage, as commands.
target_sources(quorvel-desktop-lib PRIVATE src/search_commands/search_sessions.cpp src/search_commands/bind.cpp)

quorvel_add_test(desktop_tests tests/search_commands_test.cpp quorvel-desktop-lib)
