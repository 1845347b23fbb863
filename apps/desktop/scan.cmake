# The scan command: settings and policy copied, the job slot, progress to the interface, the
# steps after a scan; the scan state, cancelling and the re-read of running sessions.
target_sources(quorvel-desktop-lib PRIVATE src/scan/progress.cpp src/scan/scan_files.cpp src/scan/scan_with.cpp
               src/scan/scan_state.cpp src/scan/bind.cpp)
# The icon's progress bar of the GTK back end.
if(TARGET quorvel-desktop-gtk)
  target_sources(quorvel-desktop-gtk PRIVATE src/shell/gtk_progress.cpp)
endif()
if(TARGET desktop_gtk_tests)
  target_sources(desktop_gtk_tests PRIVATE tests/gtk_progress_test.cpp)
endif()

quorvel_add_test(desktop_tests tests/scan_progress_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/scan_state_test.cpp quorvel-desktop-lib)
# Whole scans of the generated developer home.
quorvel_add_test(desktop_tests tests/scan_with_test.cpp quorvel-desktop-lib quorvel-devhome)
quorvel_add_test(desktop_tests tests/scan_files_test.cpp quorvel-desktop-lib)
