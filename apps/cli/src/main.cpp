// The `quorvel` program.
#include <string>
#include <vector>

#include "driver.h"
#include "output.h"

int main(int argc, char** argv) {
  quorvel::cli::hold_standard_descriptors();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quorvel::cli::run_program(args);
}
