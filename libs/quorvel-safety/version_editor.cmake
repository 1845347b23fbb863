# Editor state and agent folder rules, and whether an installed language runtime is still in use.
target_sources(quorvel-safety PRIVATE
  src/version_editor.cpp
  src/runtime_request.cpp
  src/runtime_status.cpp)

quorvel_add_test(safety_version_editor_test tests/version_editor_test.cpp quorvel-safety)
quorvel_add_test(safety_runtime_status_test tests/runtime_status_test.cpp quorvel-safety)
