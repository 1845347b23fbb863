# Token use read from Claude Code and Codex transcripts, and its estimated cost.
find_package(simdjson CONFIG REQUIRED)
# The flat table of counted entry keys, which the usage header names.
find_package(tsl-robin-map CONFIG REQUIRED)

target_sources(quorvel-adapters PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/cost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/memfind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/plain_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/usage/read.cpp)
target_link_libraries(quorvel-adapters PRIVATE simdjson::simdjson PUBLIC tsl::robin_map)

quorvel_add_test(adapters_tests ${CMAKE_CURRENT_LIST_DIR}/tests/usage_test.cpp quorvel-adapters)
