# The application handle's plug-ins: system notifications and the folder dialog, and the private
# session bus the real-window tests run on.
if(QUORVEL_TESTS)
  # Linked into the real-window test program, it starts one bus for the whole program.
  target_sources(desktop_gtk_tests PRIVATE tests/gtk/session_bus.cpp tests/session_bus_test.cpp)
  target_include_directories(desktop_gtk_tests PRIVATE tests)
endif()
