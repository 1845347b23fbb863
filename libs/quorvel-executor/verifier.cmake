# The verifier: targets judged again, their methods chosen and their fingerprints taken.
target_sources(quorvel-executor PRIVATE src/verifier.cpp src/repository_looks.cpp src/fingerprint.cpp)
quorvel_add_test(executor_tests tests/verifier_test.cpp quorvel-executor)
