# bench_desktop_scan: the desktop's scan command beside the bare scan pipeline over the generated
# developer home, and a look inside 5,000 packages beside du.
if(TARGET quorvel-devhome)
  add_executable(bench_desktop_scan bench_desktop_scan.cpp)
  bench_smallest_run(bench_desktop_scan ARGS 0.01)
  target_link_libraries(bench_desktop_scan PRIVATE quorvel-desktop-lib quorvel-desktop-testpages quorvel-devhome)
endif()
