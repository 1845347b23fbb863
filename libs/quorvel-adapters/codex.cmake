# The Codex and Copilot CLI adapters.
target_sources(quorvel-adapters PRIVATE src/agents/codex.cpp src/agents/copilot.cpp)

quorvel_add_test(adapters_tests tests/codex_test.cpp quorvel-adapters PkgConfig::ZSTD)
quorvel_add_test(adapters_tests tests/copilot_test.cpp quorvel-adapters)
