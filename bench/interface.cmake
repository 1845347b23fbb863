# bench_render, bench_sweep and bench_picks: the interface in headless Chromium (Debian's, through the
# interface's playwright-core) against the test host on a generated home, beside baseline pages
# built by the interface's own Vite into this build folder (never into the program's interface).
find_program(BENCH_NODE node)
find_program(BENCH_NPX npx)
if(TARGET quorvel-test-host AND TARGET quorvel-devhome AND BENCH_NODE AND BENCH_NPX)
  set(interface ${PROJECT_SOURCE_DIR}/apps/desktop/interface)
  set(pages ${CMAKE_CURRENT_BINARY_DIR}/interface-pages)
  file(GLOB page_inputs CONFIGURE_DEPENDS ${interface}/bench/*.html ${interface}/bench/*.ts ${interface}/bench/*.tsx
       ${interface}/bench/*.css)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${interface}/src/lib/*.ts)
  add_custom_command(
    OUTPUT ${pages}/index.html
    COMMAND ${BENCH_NPX} vite build --logLevel warn --config bench/vite.config.ts --outDir ${pages}
    WORKING_DIRECTORY ${interface}
    DEPENDS ${page_inputs} ${page_sources}
    COMMENT "Building the benchmarks' baseline pages"
    VERBATIM)
  add_custom_target(bench-interface-pages DEPENDS ${pages}/index.html)

  # The sweep needs piles of more than 36 items (scale 0.5), cleaned and put back in the test
  # host: minutes, not seconds, on a shared machine.
  set(bench_render_smallest ARGS 0.01)
  set(bench_sweep_smallest TIMEOUT 900 ARGS 0.5)
  foreach(name render sweep)
    add_executable(bench_${name} bench_${name}.cpp)
    bench_smallest_run(bench_${name} ${bench_${name}_smallest})
    target_link_libraries(bench_${name} PRIVATE quorvel-devhome)
    target_compile_definitions(bench_${name} PRIVATE
      QUORVEL_TEST_HOST="$<TARGET_FILE:quorvel-test-host>"
      QUORVEL_INTERFACE_DIST="${PROJECT_BINARY_DIR}/apps/desktop/interface-dist"
      QUORVEL_BENCH_PAGES="${pages}"
      QUORVEL_NODE="${BENCH_NODE}"
      BENCH_SCRIPT="${interface}/bench/${name}.mjs")
    add_dependencies(bench_${name} quorvel-test-host bench-interface-pages)
  endforeach()

  # bench_picks: thousands of small build folders picked and cleaned from the Storage view.
  add_executable(bench_picks bench_picks.cpp)
  bench_smallest_run(bench_picks TIMEOUT 900 ARGS 0.01)
  target_link_libraries(bench_picks PRIVATE quorvel-devhome)
  target_compile_definitions(bench_picks PRIVATE
    QUORVEL_TEST_HOST="$<TARGET_FILE:quorvel-test-host>"
    QUORVEL_INTERFACE_DIST="${PROJECT_BINARY_DIR}/apps/desktop/interface-dist"
    QUORVEL_BENCH_PAGES="${pages}"
    QUORVEL_NODE="${BENCH_NODE}"
    BENCH_SCRIPT="${interface}/bench/picks.mjs")
  add_dependencies(bench_picks quorvel-test-host)
endif()
