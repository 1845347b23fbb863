# The scan of a generated developer home, checked against the generator's manifest.
quorvel_add_test(scan_tests tests/pipeline_devhome_test.cpp quorvel-scan quorvel-devhome-check)
if(TARGET scan_tests)
  # The safety tests' compact form of reasons, for a failure's message.
  target_include_directories(scan_tests PRIVATE ${CMAKE_SOURCE_DIR}/libs/quorvel-safety/tests)
endif()
