# External commands and git: the runner, the git prefix, output parsers, merge detection and
# ignored-file classification.
target_sources(quorvel-core PRIVATE
  src/exec.cpp
  src/exec_git.cpp
  src/git/porcelain.cpp
  src/git/merged.cpp
  src/git/ignored.cpp)

quorvel_add_test(exec_test tests/exec_test.cpp quorvel-core)
