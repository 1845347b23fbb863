# Installed runtime versions, pin files and the pin collector.
target_sources(quorvel-safety PRIVATE
  src/runtimes.cpp
  src/runtime_pins.cpp)

quorvel_add_test(safety_runtimes_test tests/runtimes_test.cpp quorvel-safety)
