# Links of the scheme quorvel: what they name, the 2 s rule and the launch links' thread.
target_sources(quorvel-desktop-lib PRIVATE src/links/links.cpp)

quorvel_add_test(desktop_tests tests/links_test.cpp quorvel-desktop-lib)
