# The agent-protocol server `quorvel mcp`: its line loop, messages, tools and folder check.
target_sources(quorvel-cli PRIVATE src/mcp/server.cpp src/mcp/lines.cpp src/mcp/tools.cpp src/mcp/check.cpp
                                   src/mcp/run.cpp)

if(QUORVEL_TESTS)
  add_library(quorvel-mcp-testing STATIC tests/mcp_child.cpp)
  target_link_libraries(quorvel-mcp-testing PUBLIC quorvel-core)
  quorvel_add_test(mcp_tools_test tests/mcp_tools_test.cpp quorvel-cli)
  # The real program over pipes: its path comes in as QUORVEL_BINARY.
  quorvel_add_test(mcp_pipe_test tests/mcp_pipe_test.cpp quorvel-cli quorvel-mcp-testing)
  target_compile_definitions(mcp_pipe_test PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(mcp_pipe_test quorvel)
endif()

# The npm clients (installed with `npm ci` in tests/mcp_clients by scripts/install-deps.sh), run
# through node.
if(QUORVEL_TESTS)
  quorvel_add_test(mcp_clients_test tests/mcp_clients_test.cpp SERIAL quorvel-cli quorvel-mcp-testing)
  target_compile_definitions(mcp_clients_test PRIVATE QUORVEL_BINARY="$<TARGET_FILE:quorvel>"
                             MCP_CLIENTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/mcp_clients")
  add_dependencies(mcp_clients_test quorvel)
endif()
