# Devices: the device report records with their JSON, the app-project index and the apps
# read from a simulator's data folder.
target_sources(quorvel-safety PRIVATE
  src/devices_report.cpp
  src/devices_projects.cpp
  src/devices_ios_apps.cpp
  src/devices_file_times_linux.cpp)

quorvel_add_test(safety_devices_report_test tests/devices_report_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_projects_test tests/devices_projects_test.cpp quorvel-safety)
quorvel_add_test(safety_devices_ios_apps_test tests/devices_ios_apps_test.cpp quorvel-safety)
