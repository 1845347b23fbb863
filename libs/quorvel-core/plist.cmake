# Property lists, XML or binary, through libplist.
target_sources(quorvel-core PRIVATE src/plist.cpp)

quorvel_add_test(core_tests tests/plist_test.cpp quorvel-core)
