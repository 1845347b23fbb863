#pragma once
// Folder listing shared by the readers of this module.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::adapters::listing {

// The entry names of `folder` in the order the system lists them, without "." and "..";
// none when the folder can't be opened. A listing that fails part-way keeps what it read.
std::optional<std::vector<std::string>> list_names(const std::filesystem::path& folder);

}  // namespace quorvel::adapters::listing
