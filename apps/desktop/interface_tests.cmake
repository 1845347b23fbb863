# The web interface's own tests, run from its npm project: the logic and components under jsdom,
# and the built page in Debian's Chromium against the test host. The browser tests build the
# interface into the build folder first, so the source tree keeps no build output.
if(QUORVEL_TESTS)
  find_program(NPM npm)
  find_program(CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH)
  set(interface_dir ${CMAKE_CURRENT_SOURCE_DIR}/interface)
  if(NPM)
    add_test(NAME desktop_interface_unit COMMAND ${NPM} test WORKING_DIRECTORY ${interface_dir})
    set_tests_properties(desktop_interface_unit PROPERTIES TIMEOUT 300)
  endif()
  if(NPM AND CHROMIUM)
    set(interface_dist ${CMAKE_CURRENT_BINARY_DIR}/interface-test-dist)
    add_test(NAME desktop_interface_browser
             COMMAND sh -c "\"$0\" run build -- --outDir \"$1\" && \"$0\" run test:browser" ${NPM} ${interface_dist}
             WORKING_DIRECTORY ${interface_dir})
    set_tests_properties(desktop_interface_browser PROPERTIES
                         TIMEOUT 600
                         ENVIRONMENT "QUORVEL_TEST_HOST=$<TARGET_FILE:quorvel-test-host>;QUORVEL_INTERFACE_DIST=${interface_dist};QUORVEL_CHROMIUM=${CHROMIUM}")
  endif()
endif()
