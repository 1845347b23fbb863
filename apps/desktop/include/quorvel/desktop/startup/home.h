#pragma once
// The home folder both programs check before they claim, open or make anything: the launcher
// and the program put their files under it (its data folder, WebKit's, the Trash), and a home
// that is not usable would put them in whatever folder they were started from, or make folders
// nobody asked for. Uses the C library alone, so the light launcher can link it.

#include <optional>
#include <string>

namespace quorvel::desktop::startup {

// Why `home` (the value of HOME; null when it is unset) can't be the program's home, or none
// when it can: an absolute path to an existing folder (links followed) that this process may
// write in and enter. The texts name what is wrong: "HOME is not set", "HOME is empty", "HOME
// is relative: rel/home", "HOME does not exist: /x", "HOME is not a folder: /x", "HOME is
// read-only: /x", else "HOME can't be used: /x: {system text}".
std::optional<std::string> home_problem(const char* home);

}  // namespace quorvel::desktop::startup
