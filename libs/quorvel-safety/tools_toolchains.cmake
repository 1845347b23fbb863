# Tool items of the language toolchains and package managers: Go, Homebrew, rustup.
target_sources(quorvel-safety PRIVATE
  src/tools_golang.cpp
  src/tools_brew.cpp
  src/tools_rustup.cpp)

quorvel_add_test(safety_tools_golang_test tests/tools_golang_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_brew_test tests/tools_brew_test.cpp quorvel-safety)
quorvel_add_test(safety_tools_rustup_test tests/tools_rustup_test.cpp quorvel-safety)
