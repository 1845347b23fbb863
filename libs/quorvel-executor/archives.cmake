# Session archives: gzip through zlib, SHA-256 through libsodium, tar records of our own.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_sources(quorvel-executor PRIVATE src/archive_tar.cpp src/archive_write.cpp src/archive_restore.cpp)
target_link_libraries(quorvel-executor PRIVATE ZLIB::ZLIB PkgConfig::SODIUM)
quorvel_add_test(executor_tests tests/archive_write_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/archive_restore_test.cpp quorvel-executor)
