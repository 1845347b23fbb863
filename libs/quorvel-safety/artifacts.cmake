# Build outputs inside projects: the table of folder kinds and the assessment.
target_sources(quorvel-safety PRIVATE
  src/artifact.cpp
  src/artifact_rules.cpp)

quorvel_add_test(safety_artifact_rules_test tests/artifact_rules_test.cpp quorvel-safety)
quorvel_add_test(safety_artifact_assess_test tests/artifact_assess_test.cpp quorvel-safety)
