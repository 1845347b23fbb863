# The system commands: the clipboard, the system's version and language, the home volume's
# space, the privacy panes, and the command-line tool's link.
target_sources(quorvel-desktop-lib PRIVATE src/system/clipboard_linux.cpp src/system/facts.cpp src/system/cli_link.cpp
               src/system/bind.cpp)

quorvel_add_test(desktop_tests tests/system_facts_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/clipboard_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/cli_link_test.cpp quorvel-desktop-lib)
