# End-to-end driving through WebKitWebDriver: the GTK back end lets a WebDriver session drive
# the main window, and the interface's npm project holds the script that drives it.
target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_automation.cpp)

if(QUORVEL_TESTS)
  target_sources(desktop_gtk_tests PRIVATE tests/gtk_automation_test.cpp)

  add_executable(quorvel-webdriver-host tests/gtk/webdriver_host.cpp)
  target_link_libraries(quorvel-webdriver-host PRIVATE quorvel-desktop-gtk quorvel-desktop-testpages)

  find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
  find_program(NODE node)
  if(WEBKIT_WEBDRIVER AND NODE)
    # The program itself, and the small host that shows the test page.
    foreach(program quorvel-desktop quorvel-webdriver-host)
      add_test(NAME desktop_webdriver_${program}
               COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                       ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:${program}>
                       ${CMAKE_CURRENT_BINARY_DIR}/webdriver-${program}.png)
      set_tests_properties(desktop_webdriver_${program} PROPERTIES TIMEOUT 300 ${QUORVEL_WINDOW_TEST})
    endforeach()
    # Deep links as the program's page hears them: from xdg-open, and the links it was launched by.
    add_test(NAME desktop_webdriver_deep_links
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                     ${CMAKE_CURRENT_BINARY_DIR}/webdriver-deep-links.png deep_links.mjs)
    set_tests_properties(desktop_webdriver_deep_links PROPERTIES TIMEOUT 300 ${QUORVEL_WINDOW_TEST})
    # The interface the program carries, loaded from its scheme and talking through the bridge;
    # the screenshot stays in the build folder.
    add_test(NAME desktop_webdriver_interface
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                     ${CMAKE_CURRENT_BINARY_DIR}/webdriver-interface.png interface.mjs)
    set_tests_properties(desktop_webdriver_interface PROPERTIES TIMEOUT 300 ${QUORVEL_WINDOW_TEST})
    # The shipped window on its store: it scans at start, on "Scan now" in the empty view, on a
    # quorvel://scan link from xdg-open and on the tray menu's Scan over the session bus.
    add_test(NAME desktop_webdriver_live_window
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                     ${CMAKE_CURRENT_BINARY_DIR}/webdriver-live-window.png live_window.mjs)
    set_tests_properties(desktop_webdriver_live_window PROPERTIES TIMEOUT 900 ${QUORVEL_WINDOW_TEST})
    # The page's web process killed while a clean-up of many folders runs: the program and its
    # clean-up go on, and a new web process serves the page.
    add_test(NAME desktop_webdriver_page_ends
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                     ${CMAKE_CURRENT_BINARY_DIR}/webdriver-page-ends.png page_ends.mjs)
    set_tests_properties(desktop_webdriver_page_ends PROPERTIES TIMEOUT 600 ${QUORVEL_WINDOW_TEST})
    # A user's whole journey through the program on a generated developer home: first
    # start, scan, clean to the Trash, put back, German and back, the tray's Scan now and Quit.
    # Its screenshots: webdriver-journey-<step>.png in this folder.
    # The suite always has the generator: a run without it fails at configure time rather than
    # leaving the journey out.
    add_test(NAME desktop_webdriver_journey
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                     ${CMAKE_CURRENT_BINARY_DIR}/webdriver-journey.png journey.mjs)
    set_tests_properties(desktop_webdriver_journey PROPERTIES TIMEOUT 900 ${QUORVEL_WINDOW_TEST}
                         ENVIRONMENT "QUORVEL_E2E_GEN_DEVHOME=$<TARGET_FILE:gen_devhome>;QUORVEL_E2E_BUILD=${PROJECT_BINARY_DIR}")
    # Each view as its user meets it in the program's window: one script per view under e2e/views/.
    file(GLOB view_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/interface/e2e/views/*.mjs)
    list(FILTER view_scripts EXCLUDE REGEX "/kit\\.mjs$")  # what the scripts share
    foreach(script ${view_scripts})
      get_filename_component(view ${script} NAME_WE)
      add_test(NAME desktop_webdriver_view_${view}
               COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/run.sh dbus-run-session --
                       ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/webdriver.sh $<TARGET_FILE:quorvel-desktop>
                       ${CMAKE_CURRENT_BINARY_DIR}/webdriver-view-${view}.png views/${view}.mjs)
      set_tests_properties(desktop_webdriver_view_${view} PROPERTIES TIMEOUT 600 ${QUORVEL_WINDOW_TEST})
    endforeach()
  endif()
endif()
