# Core records and their JSON forms: assessments, reasons, agents, operations, git state,
# agent installations, sessions and attributions, and the free-space check.
target_sources(quorvel-core PRIVATE
  src/model.cpp
  src/model_json.cpp
  src/agent_records.cpp
  src/space_check.cpp)

quorvel_add_test(core_model_test tests/model_test.cpp quorvel-core)
quorvel_add_test(core_agent_records_test tests/agent_records_test.cpp quorvel-core)
quorvel_add_test(core_space_check_test tests/space_check_test.cpp quorvel-core)
