# Paths, scan scope, protected places and file identity.
target_sources(quorvel-core PRIVATE
  src/fs_identity.cpp
  src/fs_identity_linux.cpp
  src/path.cpp
  src/scope.cpp
  src/protection.cpp)

if(TARGET quorvel-testkit)
  target_sources(quorvel-testkit PRIVATE tests/kit/loop_mount.cpp)
endif()
quorvel_add_test(core_tests tests/fs_identity_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/path_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/scope_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/protection_test.cpp quorvel-core)
