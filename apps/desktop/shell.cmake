# The shell's platform layer: the application configuration, the served interface files, the
# application handle with its recording back end, and the grant check every transport uses.
target_sources(quorvel-desktop-lib PRIVATE src/shell/assets.cpp src/shell/test_assets.cpp src/shell/config.cpp
               src/shell/app.cpp src/shell/fake_app.cpp src/shell/gate.cpp)
# The version the program reports is the command-line tool's.
target_include_directories(quorvel-desktop-lib PRIVATE ${PROJECT_SOURCE_DIR}/apps/cli/src)

quorvel_add_test(desktop_tests tests/shell_config_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/fake_app_test.cpp quorvel-desktop-lib)
