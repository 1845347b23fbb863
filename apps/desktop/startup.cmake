# The program's start: the configuration thread, the setup step, the window events, a second
# launch, the start-at-login entry.
target_sources(quorvel-desktop-lib PRIVATE src/startup/setup.cpp src/startup/config_thread.cpp src/startup/deep_links.cpp
               src/startup/running.cpp src/startup/login_item.cpp)

quorvel_add_test(desktop_tests tests/startup_test.cpp ALONE quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/login_item_test.cpp quorvel-desktop-lib)

# The program itself, on the GTK back end, with one running copy per session.
target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_single_instance.cpp)
add_executable(quorvel-desktop-app app/main.cpp)
target_link_libraries(quorvel-desktop-app PRIVATE quorvel-desktop-gtk)
quorvel_no_test_seams(quorvel-desktop-app)

# What the user starts: linked against GIO alone, it hands a later launch over to the running
# copy, or executes the program beside it. The home check is the core's, built in without the
# rest of the core.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(quorvel-desktop app/launcher.cpp ${PROJECT_SOURCE_DIR}/libs/quorvel-core/src/home.cpp src/shell/no_bus.cpp)
target_include_directories(quorvel-desktop PRIVATE include ${PROJECT_SOURCE_DIR}/libs/quorvel-core/include)
target_link_libraries(quorvel-desktop PRIVATE PkgConfig::GIO)
# Built with the program, so the launcher always finds it beside itself.
add_dependencies(quorvel-desktop quorvel-desktop-app)

# `cmake --install`: the launcher, the program and the command-line tool side by side in
# <prefix>/lib/quorvel, the launcher's link in <prefix>/bin, its desktop entry and icon, and the
# quorvel: scheme.
install(TARGETS quorvel-desktop quorvel-desktop-app quorvel RUNTIME DESTINATION lib/quorvel)
# The program's icon, the tray's image, in the icon theme every desktop falls back to; the
# desktop entry names it.
install(FILES app/quorvel-desktop.png DESTINATION share/icons/hicolor/64x64/apps)
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/app/install.cmake)

if(QUORVEL_TESTS)
  # A tray host's watcher the program tests add to their session bus.
  add_executable(quorvel-test-watcher tests/program/test_watcher.cpp)
  target_link_libraries(quorvel-test-watcher PRIVATE PkgConfig::GIO)
  # The installed program on a temporary home, in a session bus and on a display of its own.
  add_test(NAME desktop_program_tests COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/run.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(desktop_program_tests PROPERTIES TIMEOUT 600 ${QUORVEL_WINDOW_TEST})
  # The install's steps that register the program with the desktop can't hold it.
  add_test(NAME desktop_install_steps COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/install_steps.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(desktop_install_steps PROPERTIES TIMEOUT 120)
  # The README's `scripts/run.sh desktop` on this build folder (no second, release build): without
  # a display it stops at once; on one it installs the program and starts it, and the tray ends it.
  add_test(NAME desktop_run_command_no_display
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/run_command.sh no-display ${PROJECT_BINARY_DIR})
  set_tests_properties(desktop_run_command_no_display PROPERTIES TIMEOUT 60)
  add_test(NAME desktop_run_command_display
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/run_command.sh display ${PROJECT_BINARY_DIR})
  set_tests_properties(desktop_run_command_display PROPERTIES TIMEOUT 300 ${QUORVEL_WINDOW_TEST})
  # A later launch stays light: the launcher loads none of the program's heavy libraries.
  add_test(NAME desktop_launcher_is_light
           COMMAND sh -c "ldd \"$1\" >/dev/null && ! ldd \"$1\" | grep -E 'lib(gtk|gdk|webkit|javascriptcore|icu|sqlite|curl|archive)'"
                   sh $<TARGET_FILE:quorvel-desktop>)
  # The test pages stay out of the shipped program: its files hold none of their script.
  add_test(NAME desktop_program_without_test_pages
           COMMAND sh -c "! grep -q -a 'window.testReady' \"$1\"" sh $<TARGET_FILE:quorvel-desktop-app>)
endif()
