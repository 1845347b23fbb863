// The XDG base folders and how a place's pattern resolves against them; the table of places is
// the platform's own file.

#include "quorvel/core/places.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "quorvel/core/path.h"

namespace quorvel::core::places {

namespace fs = std::filesystem;

namespace {

// The folder a base variable names, else its default below the home. A relative value would
// place files relative to whatever the current folder happens to be: the rule treats it as unset.
fs::path base_folder(const fs::path& home, const Env& env, std::string_view variable, std::string_view fallback) {
  std::optional<std::string> value = env ? env(variable) : std::nullopt;
  if (value && !value->empty() && (*value)[0] == '/') return fs::path(*value);
  return home / fallback;
}

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

Bases Bases::of(const fs::path& home, const Env& env) {
  return Bases{home, base_folder(home, env, "XDG_CACHE_HOME", ".cache"),
               base_folder(home, env, "XDG_CONFIG_HOME", ".config"),
               base_folder(home, env, "XDG_DATA_HOME", ".local/share"),
               base_folder(home, env, "XDG_STATE_HOME", ".local/state")};
}

Bases Bases::of(const fs::path& home) {
  std::optional<fs::path> real = path::home_dir();
  if (real && same_folder(*real, home)) return of(home, process_variable);
  return of(home, Env{});
}

fs::path resolve(const Bases& bases, std::string_view pattern) {
  const std::array<std::pair<std::string_view, const fs::path*>, 4> named = {{{"{cache}", &bases.cache},
                                                                              {"{config}", &bases.config},
                                                                              {"{data}", &bases.data},
                                                                              {"{state}", &bases.state}}};
  for (const auto& [name, base] : named) {
    if (!pattern.starts_with(name)) continue;
    std::string_view rest = pattern.substr(name.size());
    if (!rest.empty() && rest.front() != '/') continue;  // "{cache}x" names no base
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? *base : *base / rest;
  }
  if (pattern.starts_with('/')) return fs::path(pattern);
  return pattern.empty() ? bases.home : bases.home / pattern;
}

std::optional<fs::path> locate(const Bases& bases, std::string_view mac) {
  std::optional<std::string> p = pattern(mac);
  if (!p) return std::nullopt;
  return resolve(bases, *p);
}

fs::path folder(const Bases& bases, std::string_view mac) {
  std::optional<fs::path> here = locate(bases, mac);
  return here ? *here : bases.home / ".quorvel-not-here" / mac;
}

std::optional<fs::path> data_folder() {
  std::optional<fs::path> home = path::home_dir();
  if (!home) return std::nullopt;
  return locate(Bases::of(*home), "Library/Application Support/Quorvel");
}

fs::path log_folder(const fs::path& home) {
  // The table always has this place; the fallback only keeps a broken table from logging nowhere.
  return locate(Bases::of(home), "Library/Logs/Quorvel").value_or(home / "Library/Logs/Quorvel");
}

}  // namespace quorvel::core::places
