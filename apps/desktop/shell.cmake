# The shell's platform layer: the application configuration, the served interface files, the
# application handle with its recording back end, and the grant check every transport uses.
target_sources(quorvel-desktop-lib PRIVATE src/shell/assets.cpp src/shell/asset_contents.cpp
               src/shell/config.cpp
               src/shell/app.cpp src/shell/fake_app.cpp src/shell/gate.cpp src/shell/shim.cpp src/shell/no_bus.cpp)
# The version the program reports is the command-line tool's.
target_include_directories(quorvel-desktop-lib PRIVATE ${PROJECT_SOURCE_DIR}/apps/cli/src)

# The test pages and the configuration serving them: for tests and benchmarks only.
add_library(quorvel-desktop-testpages STATIC src/shell/test_assets.cpp src/shell/test_config.cpp)
target_link_libraries(quorvel-desktop-testpages PUBLIC quorvel-desktop-lib)

quorvel_add_test(desktop_tests tests/shell_config_test.cpp quorvel-desktop-lib quorvel-desktop-testpages)
quorvel_add_test(desktop_tests tests/fake_app_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/shell_shim_test.cpp quorvel-desktop-lib)

# The GTK and WebKitGTK back end, in a library of its own so the rest builds and tests without
# them. Its tests open real windows on a virtual display (tests/gtk/run.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_library(quorvel-desktop-gtk STATIC src/shell/gtk_app.cpp src/shell/gtk_bridge.cpp)
target_include_directories(quorvel-desktop-gtk PRIVATE src)
target_link_libraries(quorvel-desktop-gtk PUBLIC quorvel-desktop-lib PRIVATE PkgConfig::WEBKITGTK)

if(QUORVEL_TESTS)
  add_executable(desktop_gtk_tests tests/gtk_bridge_test.cpp)
  # The drop tests reach the web view itself, as a drag does.
  target_link_libraries(desktop_gtk_tests PRIVATE quorvel-desktop-gtk quorvel-desktop-testpages quorvel-testkit
                        GTest::gtest GTest::gtest_main
                        PkgConfig::WEBKITGTK)
  add_test(NAME desktop_gtk_tests COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh $<TARGET_FILE:desktop_gtk_tests>)
  set_tests_properties(desktop_gtk_tests PROPERTIES TIMEOUT 600 ${QUORVEL_WINDOW_TEST})
endif()
