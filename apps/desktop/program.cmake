# The program's assembly: every command body and the background hooks, for the shipped program
# and the test host.
target_sources(quorvel-desktop-lib PRIVATE src/program/program.cpp)
