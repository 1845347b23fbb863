target_sources(quorvel-ops PRIVATE src/emulator.cpp)
quorvel_add_test(ops_emulator_test tests/emulator_test.cpp SERIAL quorvel-ops)
if(TARGET ops_emulator_test)
  # The Android fixtures of the device tests: virtual devices in a home, stand-ins by argument list.
  target_include_directories(ops_emulator_test PRIVATE ${CMAKE_SOURCE_DIR}/libs/quorvel-safety/tests)
endif()
