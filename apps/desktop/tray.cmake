# The tray icon with its menu, the panel under it and the Dock, with the background hooks the
# shell asks before the background work exists. The GTK back end's tray is a StatusNotifierItem
# of its own on the session bus, its menu exported through libdbusmenu-glib.
target_sources(quorvel-desktop-lib PRIVATE src/background.cpp src/tray/tray.cpp src/tray/icon.cpp)

quorvel_add_test(desktop_tests tests/tray_test.cpp quorvel-desktop-lib)

pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_tray.cpp src/tray/status_notifier_item.cpp)
target_link_libraries(quorvel-desktop-gtk PRIVATE PkgConfig::DBUSMENU)

if(QUORVEL_TESTS)
  # The real tray on a virtual display and the test program's private session bus.
  target_sources(desktop_gtk_tests PRIVATE tests/tray_gtk_test.cpp)
endif()
