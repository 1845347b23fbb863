# Property lists, XML or binary, through libplist.
target_sources(quorvel-core PRIVATE src/plist.cpp src/plist_xml.cpp src/plist_binary.cpp)

quorvel_add_test(core_tests tests/plist_test.cpp quorvel-core)
