#pragma once
// Where tools, agents and this program keep their files on this platform. Places are named as
// macOS keeps them, relative to the home folder ("Library/Caches/pip"); the platform's table says
// where each lives here. On macOS every place stays as named. On Linux a place under "Library"
// moves to the folder the tool itself uses there, below one of the XDG base folders ("{cache}/pip"),
// or to nowhere when the tool has no such place on Linux; any other place stays as named.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core::places {

// Reads one environment variable; none when it is unset.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The base folders of one home folder, by the XDG base-directory rule: a variable that is unset,
// empty or relative means its default below the home.
struct Bases {
  std::filesystem::path home;
  std::filesystem::path cache;   // XDG_CACHE_HOME, else .cache
  std::filesystem::path config;  // XDG_CONFIG_HOME, else .config
  std::filesystem::path data;    // XDG_DATA_HOME, else .local/share
  std::filesystem::path state;   // XDG_STATE_HOME, else .local/state

  // The bases of `home` with the variables `env` gives.
  static Bases of(const std::filesystem::path& home, const Env& env);

  // The bases of `home` for this process: the process environment when `home` is HOME's folder,
  // the defaults below it for any other home (a copy of someone's home never follows this
  // user's variables).
  static Bases of(const std::filesystem::path& home);
};

// Whose places the table holds: "macos" or "linux".
std::string_view platform();

// The place macOS keeps at `mac` as this platform keeps it, written as a pattern: "{cache}",
// "{config}", "{data}" or "{state}" then the rest, or a path relative to the home. None when the
// platform has no such place: nothing is found there.
std::optional<std::string> pattern(std::string_view mac);

// The folder a pattern names for `bases`: below the base its first component names, an absolute
// pattern as it is, anything else below the home.
std::filesystem::path resolve(const Bases& bases, std::string_view pattern);

// `pattern(mac)` resolved for `bases`; none when the platform has no such place.
std::optional<std::filesystem::path> locate(const Bases& bases, std::string_view mac);

// `locate(bases, mac)`, or where the platform has no such place the folder ".quorvel-not-here"
// in the home joined with `mac`, which does not exist, so nothing is ever found there.
std::filesystem::path folder(const Bases& bases, std::string_view mac);

// This program's data folder (the journal, settings, size cache, summary, requests, remembered
// devices): "Library/Application Support/Quorvel" in the home on macOS, "$XDG_DATA_HOME/quorvel"
// on Linux. None when the home folder is unknown (HOME unset, empty or relative).
std::optional<std::filesystem::path> data_folder();

// This program's log folder: "Library/Logs/Quorvel" in `home` on macOS, the data folder
// "$XDG_DATA_HOME/quorvel" on Linux (the variable read only when `home` is HOME's folder).
std::filesystem::path log_folder(const std::filesystem::path& home);

}  // namespace quorvel::core::places
