/*
 * Gathers the folders, environment variables and user id that the adapters work from, so that they
 * look these up in one object and not in the process. A context is made either from the running
 * process or wholly beneath a given home folder. The lookups then read only the stored copy of the
 * environment, so later changes to the process environment are not seen.
 */
#include "quorvel/adapters/context.h"

#include <unistd.h>

#include <cstring>

#include "platform.h"
#include "quorvel/core/path.h"
#include "quorvel/core/places.h"

extern char** environ;

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string, std::less<>> process_environment() {
  std::map<std::string, std::string, std::less<>> env;
  // environ itself may be null, for instance after clearenv(), hence the test before the
  // dereference.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Only the first "=" separates name and value: "A=b=c" gives the name "A" and the value "b=c".
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // The first of two entries with one name is the one getenv answers.
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

}  // namespace

// Without a home folder there is no context at all, since the other lookups build on it.
std::optional<Context> Context::from_env() {
  std::optional<fs::path> home = core::path::home_dir();
  if (!home) return std::nullopt;
  Context context;
  context.home = std::move(*home);
  context.tmp = platform::temp_folder();
  context.applications = "/Applications";
  context.bin_dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  context.env = process_environment();
  context.uid = static_cast<std::uint32_t>(::getuid());
  return context;
}

// Every folder lies beneath `home`, and no variables are copied from the process, so the result
// doesn't depend on the machine it runs on.
Context Context::for_home(const fs::path& home) {
  Context context;
  context.home = home;
  context.tmp = home / "tmp";
  context.applications = home / "Applications";
  context.bin_dirs = {home / "usr/local/bin"};
  context.uid = 501;
  return context;
}

// Unset, empty and relative values all give none, so callers can fall back to a default with
// value_or.
std::optional<fs::path> Context::env_path(std::string_view name) const {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  fs::path value(it->second);
  if (!value.is_absolute()) return std::nullopt;
  return value;
}

// Splits at colons and keeps the absolute pieces in order: "/a::b:/c" gives "/a" and "/c". The
// last piece has no colon after it, so it is taken whole before the loop ends.
std::vector<fs::path> Context::env_paths(std::string_view name) const {
  std::vector<fs::path> paths;
  auto it = env.find(name);
  if (it == env.end()) return paths;
  std::string_view rest = it->second;
  while (true) {
    std::size_t colon = rest.find(':');
    fs::path piece(std::string(rest.substr(0, colon)));
    if (piece.is_absolute()) paths.push_back(std::move(piece));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return paths;
}

fs::path Context::home_join(const fs::path& relative) const { return home / relative; }

// Unlike env_path, this lookup passes a variable on as it is, even when empty or relative.
fs::path Context::place(std::string_view mac) const {
  auto variable = [this](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return core::places::folder(core::places::Bases::of(home, variable), mac);
}

}  // namespace quorvel::adapters
