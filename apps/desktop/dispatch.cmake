# The IPC command dispatcher: the table of commands, their argument readers and the dispatch.
target_sources(quorvel-desktop-lib PRIVATE src/dispatch/commands.cpp src/dispatch/args.cpp
               src/dispatch/dispatcher.cpp)

quorvel_add_test(desktop_tests tests/dispatch_test.cpp quorvel-desktop-lib)
