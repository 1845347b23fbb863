# bench_bridge: calls and a large reply through the web view's bridge, beside a bare message
# handler and JSON.parse in the same page. Needs a display: run it through
# apps/desktop/tests/gtk/run.sh.
if(TARGET quorvel-desktop-gtk)
  add_executable(bench_bridge bench_bridge.cpp)
  bench_smallest_run(bench_bridge DISPLAY)
  target_link_libraries(bench_bridge PRIVATE quorvel-desktop-gtk quorvel-desktop-testpages)
endif()
