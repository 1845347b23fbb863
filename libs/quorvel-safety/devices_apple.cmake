# Apple devices and the remembered-devices file: simulators and their runtimes through simctl,
# connected devices through devicectl, and `devices.json`.
target_sources(quorvel-safety PRIVATE
  src/devices_memory.cpp
  src/devices_ios.cpp
  src/devices_apple_phones.cpp)

quorvel_add_test(safety_devices_memory_test tests/devices_memory_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_ios_test tests/devices_ios_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_apple_phones_test tests/devices_apple_phones_test.cpp quorvel-safety)
