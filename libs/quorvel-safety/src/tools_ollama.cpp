/*
 * Finds the ollama executable, preferring the shared program lookup and falling back to the copy
 * inside the macOS application bundle.
 */
#include <sys/stat.h>

#include "quorvel/core/path.h"
#include "quorvel/safety/tools/ollama.h"
#include "quorvel/safety/tools/runner.h"

namespace quorvel::safety::tools::ollama {

std::optional<std::filesystem::path> program() {
  if (auto found = tools::program("ollama")) return found;
  auto bundled = core::path::under_system_root("/Applications/Ollama.app/Contents/Resources/ollama");
  struct stat st {};
  // stat follows links, so a link to a regular file counts.
  if (::stat(bundled.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return bundled;
  return std::nullopt;
}

}  // namespace quorvel::safety::tools::ollama
