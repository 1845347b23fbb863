# External commands and git: the runner, the git prefix, output parsers, merge detection and
# ignored-file classification.
target_sources(quorvel-core PRIVATE
  src/exec.cpp
  src/exec_git.cpp
  src/git/porcelain.cpp
  src/git/merged.cpp
  src/git/ignored.cpp)

if(TARGET quorvel-testkit)
  # Real git repositories for tests (other areas build their own verbs on top of it).
  target_sources(quorvel-testkit PRIVATE tests/kit/git_fixture.cpp)
endif()

quorvel_add_test(exec_test tests/exec_test.cpp quorvel-core)
quorvel_add_test(git_porcelain_test tests/git_porcelain_test.cpp quorvel-core)
quorvel_add_test(git_merged_test tests/git_merged_test.cpp quorvel-core)
quorvel_add_test(git_ignored_test tests/git_ignored_test.cpp quorvel-core)
quorvel_add_test(git_hostile_test tests/git_hostile_test.cpp quorvel-core)
