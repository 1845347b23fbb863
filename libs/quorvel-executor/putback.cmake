# Put-back from the Trash and emptying the Trash entries this program made.
target_sources(quorvel-executor PRIVATE src/putback.cpp src/emptying.cpp)
# The kill right after the Nth folder put back, for the programs' crash tests: in test builds
# only; a build without the tests does nothing there.
if(QUORVEL_TESTS)
  target_sources(quorvel-executor PRIVATE src/putback_seam.cpp)
else()
  target_sources(quorvel-executor PRIVATE src/putback_seam_none.cpp)
endif()
quorvel_add_test(executor_tests tests/putback_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/emptying_test.cpp quorvel-executor)
quorvel_add_test(executor_tests tests/trash_newcomer_test.cpp quorvel-executor)
