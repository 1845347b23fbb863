# External commands and git: the runner, the git prefix, output parsers, merge detection and
# ignored-file classification.
target_sources(quorvel-core PRIVATE
  src/exec.cpp
  src/exec_git.cpp)

if(QUORVEL_TESTS)
  quorvel_add_test(exec_test tests/exec_test.cpp quorvel-core)
endif()
