# Updates: the feed, the minisign check, the archive put in place of the install folder, and
# the `check_update` / `install_update` commands.
find_package(CURL REQUIRED)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)
pkg_check_modules(UPDATER_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
target_sources(quorvel-desktop-lib PRIVATE src/updater/minisign.cpp src/updater/fetch.cpp src/updater/unpack.cpp
               src/updater/replace.cpp src/updater/feed.cpp src/updater/install.cpp)
target_link_libraries(quorvel-desktop-lib PRIVATE CURL::libcurl PkgConfig::LIBARCHIVE PkgConfig::UPDATER_SODIUM)

# The tests sign with minisign and serve from a loopback server of their own.
quorvel_add_test(desktop_tests tests/updater_minisign_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/updater_unpack_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/updater_test.cpp quorvel-desktop-lib)
if(TARGET desktop_tests)
  target_link_libraries(desktop_tests PRIVATE PkgConfig::LIBARCHIVE PkgConfig::UPDATER_SODIUM)
endif()
