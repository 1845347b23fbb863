#pragma once
// Local language models kept by Ollama.

#include <filesystem>
#include <optional>

namespace quorvel::safety::tools::ollama {

// The ollama program: `tools::program` for "ollama", else the program inside the app bundle,
// /Applications/Ollama.app/Contents/Resources/ollama under the system root, when that is a
// regular file (a link to one counts); else none.
std::optional<std::filesystem::path> program();

}  // namespace quorvel::safety::tools::ollama
