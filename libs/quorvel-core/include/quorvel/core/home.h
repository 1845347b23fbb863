#pragma once
// The home folder as both programs must find it before they read, claim or make anything: every
// file the programs keep (the data folder, the Trash, the desktop program's web storage) lies
// under it, and a home that is not usable would put them in whatever folder a program was
// started from, or make folders nobody asked for. Uses the C library and the standard library
// alone, so the desktop program's light launcher can build it in.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::core {

// What a program does with its home: the command-line tool reads there (and keeps its caches
// when it may); the desktop program keeps its journal, settings and web storage there.
enum class HomeUse { read, write };

// Why `home` (the value of HOME; null when it is unset) can't be the program's home, or none
// when it can: an absolute path to an existing folder (links followed), which for `write` this
// process may also write in and enter. The texts name what is wrong: "HOME is not set", "HOME
// is empty", "HOME is relative: rel/home", "HOME does not exist: /x", "HOME is not a folder:
// /x", "HOME is read-only: /x" (for `write` only), else "HOME can't be used: /x: {system text}".
std::optional<std::string> home_problem(const char* home, HomeUse use);

// Makes `dir` with `mode` and its missing parents with 0777 (before the file-creation mask); a
// folder that is already there is fine, anything else in its place is EEXIST. Never makes the
// home folder (HOME as this process has it) or a folder above it: when one of them is missing,
// nothing is made and the answer is ENOENT, so a home removed while a program runs is not made
// again, empty, by a later save. Returns 0 or the errno of the step that failed.
int make_folder_chain(const std::filesystem::path& dir, mode_t mode);

}  // namespace quorvel::core
