# Measuring: the folder walk, the size cache with its tree signature, and the parallel map.
find_path(QUORVEL_HIGHWAYHASH_INCLUDE highwayhash/sip_hash.h REQUIRED)
target_include_directories(quorvel-core PRIVATE ${QUORVEL_HIGHWAYHASH_INCLUDE})
target_sources(quorvel-core PRIVATE
  src/cache_file.cpp
  src/open_folders.cpp
  src/par.cpp
  src/siphash.cpp
  src/folder_signature.cpp
  src/size.cpp
  src/size_cache.cpp
  src/size_records.cpp)

quorvel_add_test(core_tests tests/par_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/size_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/size_cache_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/size_reuse_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/open_folders_test.cpp quorvel-core)
