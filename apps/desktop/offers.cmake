# Handing out the pending offer and emptying the program's own Trash items.
target_sources(quorvel-desktop-lib PRIVATE src/offers/take_offer.cpp src/offers/empty_trash.cpp src/offers/bind.cpp)

quorvel_add_test(desktop_tests tests/take_offer_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/empty_trash_test.cpp quorvel-desktop-lib)
# The agent offer taken in the running test host, the request sent by the real `quorvel mcp`
# (in the agent requests' program, which knows both programs' places).
if(TARGET desktop_agent_requests_tests AND TARGET quorvel-test-host)
  quorvel_add_test(desktop_agent_requests_tests tests/take_offer_host_test.cpp)
endif()
