// The `quorvel` program.
#include <malloc.h>

#include <string>
#include <vector>

#include "driver.h"
#include "output.h"

int main(int argc, char** argv) {
  // One heap for every thread. A scan's workers make and drop many small records (a folder's
  // names and figures); with a heap per thread each keeps what it freed, and the program's peak
  // grew by half. The workers wait on the file system far more than on the heap's lock.
  ::mallopt(M_ARENA_MAX, 1);
  quorvel::cli::hold_standard_descriptors();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quorvel::cli::run_program(args);
}
