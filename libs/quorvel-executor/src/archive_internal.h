#pragma once
// Pieces the archiving and the archive restore share.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel::executor::archive {

// Records in the Trash's `info` folder (beside `trash_dir`) that the entry `name` came from
// `original`, so file managers list it. Best effort: a record that can't be written is left out.
void record_in_trash(const std::filesystem::path& trash_dir, const std::string& name,
                     const std::filesystem::path& original, std::int64_t now_ms);

// Makes `dir` and the folders missing above it, each for the current user alone; folders that
// exist stay as they are. Failures are left for the next step to meet.
void make_private_folders(const std::filesystem::path& dir);

// Never replaces: 0, or the error number (EEXIST when the name is taken).
int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to);

}  // namespace quorvel::executor::archive
