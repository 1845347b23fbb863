# The journal database: operations and their events, batches, disk snapshots, the usage cache.
target_sources(quorvel-core PRIVATE
  src/state/sqlite.cpp
  src/state/open_databases.cpp
  src/state/migrations.cpp
  src/state/store.cpp
  src/state/operations.cpp
  src/state/batches.cpp
  src/state/snapshots.cpp
  src/state/usage.cpp
  src/state/pool.cpp)

quorvel_add_test(core_tests tests/state_sqlite_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_schema_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_operations_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_batches_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_snapshots_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_concurrency_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/store_events_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/state_shared_file_test.cpp quorvel-core)
