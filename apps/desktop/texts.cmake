# The program's own texts in 17 languages and the helpers that fill them.
target_sources(quorvel-desktop-lib PRIVATE src/texts/table.cpp src/texts/texts.cpp)

quorvel_add_test(desktop_tests tests/texts_test.cpp quorvel-desktop-lib)
