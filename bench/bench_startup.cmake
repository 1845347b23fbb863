# bench_startup: the desktop program's start (exec to its page's second frame) and its memory
# after 5 s idle, beside bench_bare_webview, a bare WebKitGTK window showing the same page from
# the same scheme (the program's served files compiled in, nothing else of the program).
# Needs a display and a session bus: run it through
#   apps/desktop/tests/gtk/run.sh dbus-run-session -- bench/bench_startup
if(TARGET quorvel-desktop)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BARE_WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  set(desktop ${PROJECT_SOURCE_DIR}/apps/desktop)
  add_executable(bench_bare_webview bench_bare_webview.cpp ${desktop}/src/shell/assets.cpp
                                    ${desktop}/src/shell/test_assets.cpp)
  target_include_directories(bench_bare_webview PRIVATE ${desktop}/include)
  target_link_libraries(bench_bare_webview PRIVATE PkgConfig::BARE_WEBKITGTK)
  bench_helper(bench_bare_webview)

  add_executable(bench_startup bench_startup.cpp)
  bench_smallest_run(bench_startup DISPLAY)
  target_compile_definitions(bench_startup PRIVATE QUORVEL_DESKTOP_PROGRAM="$<TARGET_FILE:quorvel-desktop>"
                                                   BARE_WEBVIEW_PROGRAM="$<TARGET_FILE:bench_bare_webview>")
  add_dependencies(bench_startup quorvel-desktop bench_bare_webview)
endif()
