target_sources(quorvel-core PRIVATE
  src/error.cpp
  src/cancel.cpp
  src/time.cpp
  src/json.cpp
  src/text.cpp)

quorvel_add_test(core_base_test tests/base_test.cpp quorvel-core)
quorvel_add_test(core_json_test tests/json_test.cpp quorvel-core)
quorvel_add_test(core_testkit_test tests/testkit_test.cpp quorvel-core)
