# The run-time: command tasks on a few workers, a blocking pool that grows on demand, the clock.
target_sources(quorvel-desktop-lib PRIVATE src/runtime/runtime.cpp)

quorvel_add_test(desktop_tests tests/runtime_test.cpp quorvel-desktop-lib)
