# The parallel disk walk: one source per platform for listing a folder.
target_sources(quorvel-desktop-lib PRIVATE src/diskwalk/walk.cpp src/diskwalk/bulk_records.cpp)
if(APPLE)
  target_sources(quorvel-desktop-lib PRIVATE src/diskwalk/read_dir_macos.cpp)
else()
  target_sources(quorvel-desktop-lib PRIVATE src/diskwalk/read_dir_linux.cpp)
endif()

quorvel_add_test(desktop_tests tests/diskwalk_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/diskwalk_records_test.cpp quorvel-desktop-lib)
