# The web interface's own tests, run from its npm project: the logic and components under jsdom,
# and the built page in Debian's Chromium against the test host, which serves the interface the
# program carries (built into QUORVEL_INTERFACE_DIST). Without that build the browser tests build
# the interface into a folder of their own and serve it themselves.
if(QUORVEL_TESTS)
  find_program(NPM npm)
  find_program(CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH)
  set(interface_dir ${CMAKE_CURRENT_SOURCE_DIR}/interface)
  if(NPM)
    add_test(NAME desktop_interface_unit COMMAND ${NPM} test WORKING_DIRECTORY ${interface_dir})
    # The store's cases against the real command layer start this host, some on a home that
    # gen_devhome writes.
    # Room for a run beside a full build; no case measures speed.
    # QUORVEL_SUITE: a case that needs the host or the generator fails here when it lacks one,
    # rather than skipping as it does outside the suite.
    set_tests_properties(desktop_interface_unit PROPERTIES TIMEOUT 900
                         ENVIRONMENT "QUORVEL_SUITE=1;QUORVEL_TEST_HOST=$<TARGET_FILE:quorvel-test-host>")
    # The message table's case scans a home this generator writes.
    set_property(TEST desktop_interface_unit APPEND PROPERTY ENVIRONMENT "QUORVEL_GEN_DEVHOME=$<TARGET_FILE:gen_devhome>")
  endif()
  if(NPM AND CHROMIUM)
    find_program(NODE node)
    set(browser_tests "")
    if(DEFINED QUORVEL_INTERFACE_DIST AND NODE)
      set(interface_dist ${QUORVEL_INTERFACE_DIST})
      # One test per file, so that they share the machine with the rest and each keeps its own
      # time limit.
      file(GLOB browser_files CONFIGURE_DEPENDS ${interface_dir}/tests/browser/*.test.mjs)
      foreach(file ${browser_files})
        get_filename_component(name ${file} NAME_WE)
        string(REPLACE ".test" "" name ${name})
        if(name STREQUAL "languages")
          # Seventeen languages' tours: four tests of a share each.
          foreach(share 1 2 3 4)
            add_test(NAME desktop_interface_browser_${name}_${share}
                     COMMAND ${CMAKE_COMMAND} -E env QUORVEL_LANGUAGE_PART=${share}/4 ${NODE} --test ${file}
                     WORKING_DIRECTORY ${interface_dir})
            list(APPEND browser_tests desktop_interface_browser_${name}_${share})
          endforeach()
          continue()
        endif()
        add_test(NAME desktop_interface_browser_${name} COMMAND ${NODE} --test ${file} WORKING_DIRECTORY ${interface_dir})
        list(APPEND browser_tests desktop_interface_browser_${name})
        # Vite refuses a second build of the project while one runs: the files that build the
        # pseudo-language interface take turns.
        file(READ ${file} source)
        if(source MATCHES "\"--mode\", \"pseudo\"")
          set_property(TEST desktop_interface_browser_${name} APPEND PROPERTY RESOURCE_LOCK interface_vite_build)
        endif()
      endforeach()
    else()
      set(interface_dist ${CMAKE_CURRENT_BINARY_DIR}/interface-test-dist)
      add_test(NAME desktop_interface_browser
               COMMAND sh -c "\"$0\" run build -- --outDir \"$1\" && \"$0\" run test:browser" ${NPM} ${interface_dist}
               WORKING_DIRECTORY ${interface_dir})
      set(browser_tests desktop_interface_browser)
    endif()
    # Every language's screens are pictured into interface-screens/ for a person to look through.
    set_tests_properties(${browser_tests} PROPERTIES
                         TIMEOUT 900 PROCESSORS 2
                         ENVIRONMENT "QUORVEL_TEST_HOST=$<TARGET_FILE:quorvel-test-host>;QUORVEL_INTERFACE_DIST=${interface_dist};QUORVEL_SCREENSHOTS=${CMAKE_CURRENT_BINARY_DIR}/interface-screens;QUORVEL_CHROMIUM=${CHROMIUM};QUORVEL_STANDIN=$<TARGET_FILE:quorvel-standin>;QUORVEL_SNAPSHOT_WRITER=$<TARGET_FILE:quorvel-snapshot-writer>")
    # The accessibility check walks the window over a home this generator writes.
    set_property(TEST ${browser_tests} APPEND PROPERTY ENVIRONMENT "QUORVEL_SUITE=1;QUORVEL_GEN_DEVHOME=$<TARGET_FILE:gen_devhome>")
  endif()
endif()
