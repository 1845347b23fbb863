# Agent manifests and the embedded tables (compatibility, prices), and the Cursor, Orca and
# generic adapters. The texts under data/ are compiled into the library, never read at run time.
set(QUORVEL_ADAPTER_TEXTS
  compat.toml
  prices.toml
  manifests/gemini_cli.toml
  manifests/aider.toml
  manifests/cline.toml
  manifests/windsurf.toml
  manifests/amp.toml
  manifests/kiro.toml
  manifests/antigravity.toml
  manifests/roo_code.toml
  manifests/continue.toml)
set(quorvel_adapter_text_files "")
foreach(text IN LISTS QUORVEL_ADAPTER_TEXTS)
  list(APPEND quorvel_adapter_text_files ${CMAKE_CURRENT_SOURCE_DIR}/data/${text})
endforeach()
set(quorvel_embedded_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_texts.cpp)
string(REPLACE ";" "," quorvel_adapter_texts_arg "${QUORVEL_ADAPTER_TEXTS}")
add_custom_command(
  OUTPUT ${quorvel_embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUT=${quorvel_embedded_cpp} -DDATA_DIR=${CMAKE_CURRENT_SOURCE_DIR}/data
          "-DTEXTS=${quorvel_adapter_texts_arg}" -P ${CMAKE_CURRENT_SOURCE_DIR}/data/embed.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/embed.cmake ${quorvel_adapter_text_files}
  COMMENT "Embedding the agent tables"
  VERBATIM)

target_sources(quorvel-adapters PRIVATE
  ${quorvel_embedded_cpp}
  src/tables/compat.cpp
  src/tables/prices.cpp
  src/agents/manifest.cpp
  src/agents/manifest_adapter.cpp
  src/agents/cursor.cpp
  src/agents/orca.cpp
  src/agents/generic.cpp)

quorvel_add_test(adapters_tests tests/tables_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests tests/manifest_parse_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests tests/manifest_adapter_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests tests/cursor_orca_generic_test.cpp quorvel-adapters)
quorvel_add_test(adapters_tests tests/default_adapters_test.cpp quorvel-adapters)
