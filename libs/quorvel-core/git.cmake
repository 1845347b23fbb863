# Repository and worktree discovery and worktree inspection.
target_sources(quorvel-core PRIVATE
  src/git/discovery.cpp
  src/git/inspect.cpp
  src/git/refs.cpp
  src/git/config_list.cpp
  src/git/config_files.cpp
  src/git/history.cpp
  src/git/worktree_files.cpp
  src/git/worktree_link.cpp
  src/git/directory.cpp
  src/git/ref_files.cpp
  src/git/state_cache.cpp)

quorvel_add_test(core_tests tests/git_discovery_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_inspect_test.cpp quorvel-core)

if(TARGET quorvel-testkit)
  target_sources(quorvel-testkit PRIVATE tests/kit/worktree_fixture.cpp)
endif()
quorvel_add_test(core_tests tests/git_refs_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_history_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_worktree_files_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_config_files_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_state_cache_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/git_ref_files_test.cpp quorvel-core)
