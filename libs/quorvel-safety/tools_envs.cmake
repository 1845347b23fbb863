# Conda installations and Ollama's local models as tool items.
target_sources(quorvel-safety PRIVATE src/tools_conda.cpp)

quorvel_add_test(safety_tools_conda_test tests/tools_conda_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_ollama_test tests/tools_ollama_test.cpp quorvel-safety)
