# Recovery of operations a crash left unfinished.
target_sources(quorvel-executor PRIVATE src/recovery.cpp)
quorvel_add_test(executor_tests tests/recovery_test.cpp quorvel-executor)
