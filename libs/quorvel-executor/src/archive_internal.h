#pragma once
// Pieces the archiving and the archive restore share.

#include <cstdint>
#include <filesystem>
#include <string>

#include "fsops_internal.h"

namespace quorvel::executor::archive {

// Records in the Trash's `info` folder (beside `trash_dir`) that the entry `name` came from
// `original`, so file managers list it. Best effort: a record that can't be written is left out.
void record_in_trash(const std::filesystem::path& trash_dir, const std::string& name,
                     const std::filesystem::path& original, std::int64_t now_ms);

// Shared with the Trash moves.
using fsops::make_private_folders;
using fsops::rename_exclusive;

}  // namespace quorvel::executor::archive
