# The agent-protocol server `quorvel mcp`: its line loop, messages, tools and folder check.
target_sources(quorvel-cli PRIVATE src/mcp/server.cpp src/mcp/lines.cpp src/mcp/tools.cpp src/mcp/check.cpp
                                   src/mcp/run.cpp)

if(QUORVEL_TESTS)
  add_library(quorvel-mcp-testing STATIC tests/mcp_child.cpp)
  target_link_libraries(quorvel-mcp-testing PUBLIC quorvel-core)
  quorvel_add_test(cli_tests tests/mcp_tools_test.cpp quorvel-cli)
  # The real program over pipes.
  quorvel_add_test(cli_tests tests/mcp_pipe_test.cpp quorvel-cli quorvel-mcp-testing)
endif()

# The npm clients (installed with `npm ci` in tests/mcp_clients by scripts/install-deps.sh), run
# through node.
if(QUORVEL_TESTS)
  quorvel_add_test(cli_serial_tests tests/mcp_clients_test.cpp quorvel-cli quorvel-mcp-testing)
  target_compile_definitions(cli_serial_tests PRIVATE MCP_CLIENTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/mcp_clients")
endif()
