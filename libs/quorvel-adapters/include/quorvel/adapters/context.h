#pragma once
// Where the agent adapters look for an agent's files: the home folder, the temporary and
// applications folders, the folders where commands are installed, the environment and the user
// id. Adapters read the environment only through this record, never from the live process, so
// the same code serves the real user and any other home folder. Nothing in it changes after it
// is made; copies are handed to the work that needs one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::adapters {

struct Context {
  std::filesystem::path home;
  std::filesystem::path tmp;
  std::filesystem::path applications;
  std::vector<std::filesystem::path> bin_dirs;  // command folders searched besides PATH
  // Variable name to value, as the system gives them (bytes, not necessarily UTF-8).
  std::map<std::string, std::string, std::less<>> env;
  std::uint32_t uid = 0;

  // The context of this process: `home` from HOME, the platform's temporary folder,
  // "/Applications", "/opt/homebrew/bin" then "/usr/local/bin", every variable of the process
  // environment and the real user id. None when HOME is unset, empty or relative, so that no
  // agent folder and no protection made from one ever lies relative to the current folder.
  static std::optional<Context> from_env();

  // A context for another home folder, made without reading the process environment: tmp,
  // Applications and usr/local/bin under that home, an empty environment, user id 501.
  static Context for_home(const std::filesystem::path& home);

  // The variable's value as a path when it is absolute; none when missing, empty or relative.
  std::optional<std::filesystem::path> env_path(std::string_view name) const;

  // The variable's value split at ":", keeping the absolute pieces in order; empty when missing.
  std::vector<std::filesystem::path> env_paths(std::string_view name) const;

  // `home` joined with `relative`.
  std::filesystem::path home_join(const std::filesystem::path& relative) const;

  // Where this platform keeps the place macOS keeps at `mac` in the home folder
  // ("Library/Application Support/Cursor"), the XDG variables read from `env`
  // (`core::places`). Where the platform has no such place, the folder ".quorvel-not-here" in
  // the home joined with `mac`, which does not exist, so nothing is ever found there.
  std::filesystem::path place(std::string_view mac) const;

  bool operator==(const Context&) const = default;
};

}  // namespace quorvel::adapters
