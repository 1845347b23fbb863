# Agent requests: the thread that turns the agents' clean-up requests into an offer.
target_sources(quorvel-desktop-lib PRIVATE src/agent_requests/offer.cpp src/agent_requests/check.cpp
               src/agent_requests/thread.cpp)

quorvel_add_test(desktop_agent_requests_tests tests/agent_requests_offer_test.cpp quorvel-desktop-lib)
# The real `quorvel mcp` writes the requests over its pipes (QUORVEL_CLI_BINARY); the test host
# process, with the program's hooks, is killed and started again (QUORVEL_TEST_HOST).
if(QUORVEL_TESTS AND TARGET quorvel AND TARGET quorvel-mcp-testing AND TARGET quorvel-test-host)
  quorvel_add_test(desktop_agent_requests_tests tests/agent_requests_check_test.cpp quorvel-desktop-lib
                   quorvel-mcp-testing)
  quorvel_add_test(desktop_agent_requests_tests tests/agent_requests_host_test.cpp)
  target_include_directories(desktop_agent_requests_tests PRIVATE tests ${PROJECT_SOURCE_DIR}/apps/cli/tests)
  target_compile_definitions(desktop_agent_requests_tests PRIVATE QUORVEL_CLI_BINARY="$<TARGET_FILE:quorvel>"
                             QUORVEL_TEST_HOST="$<TARGET_FILE:quorvel-test-host>")
  add_dependencies(desktop_agent_requests_tests quorvel quorvel-test-host)
endif()
