# Android virtual devices, emulators and phones, the emulator clean-up assessment and the
# devices stage of a scan.
target_sources(quorvel-safety PRIVATE
  src/devices_android.cpp
  src/devices_android_parse.cpp
  src/devices_android_apps.cpp
  src/devices_match.cpp
  src/devices_cleanup.cpp)

quorvel_add_test(safety_devices_android_test tests/devices_android_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_cleanup_test tests/devices_cleanup_test.cpp quorvel-safety)

target_sources(quorvel-safety PRIVATE
  src/devices_phones.cpp
  src/devices_discover.cpp)

quorvel_add_test(safety_devices_phones_test tests/devices_phones_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_discover_test tests/devices_discover_test.cpp quorvel-safety)
