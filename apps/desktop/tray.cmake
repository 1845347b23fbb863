# The tray icon with its menu, the panel under it and the Dock, with the background hooks the
# shell asks before the background work exists. The GTK back end's tray is a StatusNotifierItem
# of its own on the session bus, its menu exported through libdbusmenu-glib.
target_sources(quorvel-desktop-lib PRIVATE src/background.cpp src/tray/tray.cpp src/tray/icon.cpp)

quorvel_add_test(desktop_tests tests/tray_test.cpp quorvel-desktop-lib)

pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_tray.cpp src/tray/status_notifier_item.cpp)
target_link_libraries(quorvel-desktop-gtk PRIVATE PkgConfig::DBUSMENU)

if(QUORVEL_TESTS)
  # The real tray on a virtual display and a private session bus the test starts.
  add_executable(desktop_tray_gtk_tests tests/tray_gtk_test.cpp)
  target_link_libraries(desktop_tray_gtk_tests PRIVATE quorvel-desktop-gtk quorvel-testkit GTest::gtest GTest::gtest_main
                        PkgConfig::WEBKITGTK)
  # Shared-pointer code instantiated in this program is also what the JavaScript engine's
  # library runs (one definition wins at link time), and that library's objects carry no type
  # information the vptr check could read.
  target_compile_options(desktop_tray_gtk_tests PRIVATE -fno-sanitize=vptr)
  add_test(NAME desktop_tray_gtk_tests COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh $<TARGET_FILE:desktop_tray_gtk_tests>)
  set_tests_properties(desktop_tray_gtk_tests PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
