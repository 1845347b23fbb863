#pragma once
// Folder listing and entry names shared by the readers of this module.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::adapters::listing {

// The entry names of `folder` in the order the system lists them, without "." and "..";
// none when the folder can't be opened. A listing that fails part-way keeps what it read.
std::optional<std::vector<std::string>> list_names(const std::filesystem::path& folder);

// Whether `name` can be joined onto a folder as one entry of it: a name that can't climb out of
// the folder or name the folder itself (not empty, not "." or "..", no "/" or NUL).
bool is_plain_name(std::string_view name);

// The numbers of a version name ("1.10.0-rc1" gives 1, 10, 0): the part before the first "-" or
// "+", at least two dot-separated decimal numbers; none otherwise or when the name is not UTF-8.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view name);

}  // namespace quorvel::adapters::listing
