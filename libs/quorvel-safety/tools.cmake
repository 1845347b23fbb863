target_sources(quorvel-safety PRIVATE
  src/tools_entry.cpp
  src/tools_runner.cpp
  src/tools_commands.cpp
  src/tools_phones.cpp
  src/tools_ollama.cpp)

quorvel_add_test(safety_tools_entry_test tests/tools_entry_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_runner_test tests/tools_runner_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_commands_test tests/tools_commands_test.cpp quorvel-safety)

target_sources(quorvel-safety PRIVATE src/tools_git.cpp)
quorvel_add_test(safety_tools_git_test tests/tools_git_test.cpp quorvel-safety)
