# The test host: the dispatcher and grants over a real state, served over HTTP on 127.0.0.1 for
# tests. A test-only library and program; the shipped program never links them.
if(QUORVEL_TESTS)
  add_library(quorvel-desktop-testhost STATIC testhost/src/host.cpp testhost/src/http.cpp)
  target_include_directories(quorvel-desktop-testhost PUBLIC testhost/include PRIVATE testhost/src)
  target_link_libraries(quorvel-desktop-testhost PUBLIC quorvel-desktop-lib quorvel-desktop-testpages)

  add_executable(quorvel-test-host testhost/src/main.cpp)
  target_link_libraries(quorvel-test-host PRIVATE quorvel-desktop-testhost quorvel-testkit)

  quorvel_add_test(desktop_tests testhost/tests/testhost_test.cpp quorvel-desktop-testhost)
endif()
