# Devices: the device report records with their JSON, the app-project index and the apps
# read from a simulator's data folder.
target_sources(quorvel-safety PRIVATE
  src/devices_report.cpp)

quorvel_add_test(safety_devices_report_test tests/devices_report_test.cpp quorvel-safety)
