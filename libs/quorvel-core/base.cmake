target_sources(quorvel-core PRIVATE
  src/error.cpp
  src/cancel.cpp
  src/time.cpp
  src/json.cpp
  src/json_fast_read.cpp
  src/text.cpp
  src/percent.cpp
  src/toml.cpp
  src/toml_depth.cpp)

# simdjson reads most texts parse_strict is given; only src/json_fast_read.cpp sees it.
find_package(simdjson CONFIG REQUIRED)
target_link_libraries(quorvel-core PRIVATE simdjson::simdjson)

# toml++ is Debian's compiled library (pkg-config gives its flags); only src/toml.cpp sees it.
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
target_link_libraries(quorvel-core PRIVATE PkgConfig::TOMLPLUSPLUS)

quorvel_add_test(core_tests tests/base_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/json_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/toml_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/testkit_test.cpp quorvel-core)
