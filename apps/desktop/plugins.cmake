# The application handle's plug-ins: system notifications and the folder dialog, and the private
# session bus the real-window tests run on.
target_sources(quorvel-desktop-lib PRIVATE src/shell/folders.cpp)
quorvel_add_test(desktop_tests tests/shell_plugins_test.cpp quorvel-desktop-lib)

pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_notifier.cpp src/shell/gtk_plugins.cpp)
target_link_libraries(quorvel-desktop-gtk PRIVATE PkgConfig::LIBNOTIFY)

if(QUORVEL_TESTS)
  # Linked into the real-window test program, it starts one bus for the whole program.
  target_sources(desktop_gtk_tests PRIVATE tests/gtk/session_bus.cpp tests/session_bus_test.cpp
                 tests/gtk_plugins_test.cpp)
  target_include_directories(desktop_gtk_tests PRIVATE tests)
endif()
