target_sources(quorvel-safety PRIVATE
  src/tools_docker.cpp
  src/tools_shown.cpp)

quorvel_add_test(safety_tools_docker_test tests/tools_docker_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_shown_test tests/tools_shown_test.cpp quorvel-safety)
