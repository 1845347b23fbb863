# Core records and their JSON forms: assessments, reasons, agents, operations, git state,
# agent installations, sessions and attributions, and the free-space check.
target_sources(quorvel-core PRIVATE
  src/model.cpp
  src/model_json.cpp
  src/agent_records.cpp
  src/space_check.cpp)

quorvel_add_test(core_tests tests/model_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/agent_records_test.cpp quorvel-core)
quorvel_add_test(core_tests tests/space_check_test.cpp quorvel-core)
