# Paths, scan scope, protected places and file identity.
target_sources(quorvel-core PRIVATE
  src/fs_identity.cpp
  src/fs_identity_linux.cpp
  src/path.cpp
  src/scope.cpp
  src/protection.cpp)
