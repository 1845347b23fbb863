# The disk map: places, found items, system volumes and the map's JSON.
target_sources(quorvel-desktop-lib PRIVATE src/diskmap/measure.cpp src/diskmap/found.cpp src/diskmap/system.cpp
               src/diskmap/progress_json.cpp)

quorvel_add_test(desktop_tests tests/diskmap_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/diskmap_parts_test.cpp quorvel-desktop-lib)
