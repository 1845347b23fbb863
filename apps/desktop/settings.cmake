# The settings record: its defaults, its check and its JSON form both ways.
target_sources(quorvel-desktop-lib PRIVATE src/settings/settings_read.cpp src/settings/settings_write.cpp
               src/settings/validate.cpp)

quorvel_add_test(desktop_tests tests/settings_test.cpp quorvel-desktop-lib)
