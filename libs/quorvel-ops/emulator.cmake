target_sources(quorvel-ops PRIVATE src/emulator.cpp)
quorvel_add_test(ops_serial_tests tests/emulator_test.cpp SERIAL quorvel-ops)
if(TARGET ops_serial_tests)
  # The Android fixtures of the device tests: virtual devices in a home, stand-ins by argument list.
  target_include_directories(ops_serial_tests PRIVATE ${CMAKE_SOURCE_DIR}/libs/quorvel-safety/tests ${CMAKE_SOURCE_DIR}/libs/quorvel-devices/tests)
endif()
