# External commands and git: the runner, the git prefix, output parsers, merge detection and
# ignored-file classification.
target_sources(quorvel-core PRIVATE
  src/exec.cpp
  src/exec_programs.cpp
  src/tool_exec.cpp
  src/exec_git.cpp
  src/git/porcelain.cpp
  src/git/merged.cpp
  src/git/ignored.cpp)

if(TARGET quorvel-testkit)
  # Real git repositories for tests (other areas build their own verbs on top of it).
  target_sources(quorvel-testkit PRIVATE tests/kit/git_fixture.cpp)
endif()

quorvel_add_test(core_tests tests/exec_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_porcelain_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_merged_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_ignored_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_hostile_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/exec_programs_test.cpp quorvel-core)
