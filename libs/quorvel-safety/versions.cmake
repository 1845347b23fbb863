# The version use: the project walk, Gradle, emulator and paired-device reading, and the
# folder-time functions.
target_sources(quorvel-safety PRIVATE
  src/version_use.cpp
  src/version_files.cpp
  src/version_times.cpp)

quorvel_add_test(safety_version_use_test tests/version_use_test.cpp quorvel-safety)
