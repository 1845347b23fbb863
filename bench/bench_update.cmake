# bench_update: the updater's signature check beside `minisign -Vm`, and its download from a
# loopback server beside `curl -o`, on a generated 200 MB archive.
add_executable(bench_update ${CMAKE_CURRENT_LIST_DIR}/bench_update.cpp)
bench_smallest_run(bench_update ARGS 1)
target_include_directories(bench_update PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/apps/desktop/tests)
target_link_libraries(bench_update PRIVATE quorvel-desktop-lib PkgConfig::LIBARCHIVE PkgConfig::UPDATER_SODIUM)
