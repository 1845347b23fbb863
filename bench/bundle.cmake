# bench_bundle: the Brotli bytes of what the interface's page loads at start, beside a bare Vite
# React page built by the same Vite and minifier (the interface's own node_modules). Needs the
# interface's npm install (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BUNDLE_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
find_program(BUNDLE_NODE node REQUIRED)
add_executable(bench_bundle bench_bundle.cpp)
bench_smallest_run(bench_bundle)
target_link_libraries(bench_bundle PRIVATE PkgConfig::BUNDLE_BROTLI)
target_compile_definitions(bench_bundle PRIVATE
  BUNDLE_NODE="${BUNDLE_NODE}"
  BUNDLE_INTERFACE="${PROJECT_SOURCE_DIR}/apps/desktop/interface"
  BUNDLE_BARE="${CMAKE_CURRENT_SOURCE_DIR}/bundle_bare")
