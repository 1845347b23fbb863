# Agents' sessions of vanished folders and the Codex runtimes; Xcode's simulator sets and spare
# copies. A native executable is told by its magic number, per platform.
target_sources(quorvel-safety PRIVATE src/tools_agents.cpp src/tools_xcode.cpp)
if(APPLE)
  target_sources(quorvel-safety PRIVATE src/tools_agents_native_macos.cpp)
else()
  target_sources(quorvel-safety PRIVATE src/tools_agents_native_linux.cpp)
endif()

quorvel_add_test(safety_tools_agents_test tests/tools_agents_test.cpp SERIAL quorvel-safety)
quorvel_add_test(safety_tools_xcode_test tests/tools_xcode_test.cpp quorvel-safety)
