# Session search: transcripts of Claude Code and Codex searched for a text, with masked excerpts.
find_package(simdjson CONFIG REQUIRED)
# RE2's set of patterns finds the secrets an excerpt hides in one pass.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
target_sources(quorvel-desktop-lib PRIVATE
  src/search/chars.cpp
  src/search/excerpt.cpp
  src/search/files.cpp
  src/search/json.cpp
  src/search/lines.cpp
  src/search/masking.cpp
  src/search/message.cpp
  src/search/run.cpp
  src/search/said.cpp
  src/search/secret_patterns.cpp
  src/search/slot.cpp
  src/search/table.cpp)
target_link_libraries(quorvel-desktop-lib PRIVATE simdjson::simdjson ICU::uc PkgConfig::RE2)

quorvel_add_test(desktop_tests tests/search_excerpt_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/search_lines_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/search_secrets_test.cpp quorvel-desktop-lib)
if(TARGET desktop_tests)
  target_include_directories(desktop_tests PRIVATE src)
endif()
quorvel_add_test(desktop_tests tests/search_test.cpp quorvel-desktop-lib)
