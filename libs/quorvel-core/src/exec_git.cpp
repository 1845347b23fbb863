#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "quorvel/core/exec.h"

extern char** environ;

namespace quorvel::core {

namespace {

// Variables that would point git at another repository, index or object store, feed it
// configuration we did not choose, or name a program for it to run. Inherited from whoever
// started us, they could make a dirty worktree look clean to the checks that decide whether it
// may be removed, or run a program of someone else's choosing.
constexpr std::string_view kRemoved[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",
    "GIT_PREFIX",
    "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_EXTERNAL_DIFF",
    "GIT_QUARANTINE_PATH",
    "GIT_SSH",
    "GIT_SSH_COMMAND",
    "GIT_ASKPASS",
    "SSH_ASKPASS",
};

// Configuration every git command of the core runs with. It travels in the environment, so it
// also holds in every git process git starts (a submodule's status, a partial clone's fetch).
constexpr std::pair<std::string_view, std::string_view> kForcedConfig[] = {
    // No transport at all: a partial clone never fetches missing objects (git before 2.44 does
    // not know GIT_NO_LAZY_FETCH), so no ssh, upload-pack or credential program a repository
    // names ever runs and nothing waits on the network.
    {"protocol.allow", "never"},
    // `log` would run gpg to check a signed commit.
    {"log.showSignature", "false"},
};

// The number of configuration pairs the description already passes through the environment.
std::size_t config_count(const CommandSpec& spec) {
  std::size_t count = 0;
  for (const auto& [name, value] : spec.env_set) {
    if (name != "GIT_CONFIG_COUNT") continue;
    count = 0;
    std::from_chars(value.data(), value.data() + value.size(), count);
  }
  return count;
}

// Sets one configuration value through the numbered variables, after those already set.
void add_config(CommandSpec& spec, std::string_view key, std::string_view value) {
  std::size_t n = config_count(spec);
  spec.env("GIT_CONFIG_KEY_" + std::to_string(n), key).env("GIT_CONFIG_VALUE_" + std::to_string(n), value);
  spec.env("GIT_CONFIG_COUNT", std::to_string(n + 1));
}

}  // namespace

CommandSpec exec::git(const std::filesystem::path& folder) {
  CommandSpec spec("git");
  spec.args({"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.quotepath=off"});
  spec.cwd = folder;
  for (auto name : kRemoved) spec.env_remove(name);
  // The numbered pairs that go with GIT_CONFIG_COUNT, whatever numbers are present.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) {
      spec.env_remove(name);
    }
  }
  spec.env("GIT_OPTIONAL_LOCKS", "0");
  spec.env("GIT_TERMINAL_PROMPT", "0");
  spec.env("LC_ALL", "C");
  spec.env("GIT_NO_LAZY_FETCH", "1");
  for (auto [key, value] : kForcedConfig) add_config(spec, key, value);
  return spec;
}

Result<std::optional<CommandSpec>> exec::without_filters(CommandSpec git_spec, const CancellationToken& token) {
  // `config` reads configuration files (includes too) and runs nothing.
  auto list = git_spec;
  list.args({"config", "--name-only", "-z", "--get-regexp", "^filter\\."});
  auto ran = exec::run(list, token);
  // A working folder that can't be entered is this repository's failure, not the caller's.
  if (!ran && ran.error().kind() == Error::Kind::io && list.cwd && ran.error().path() == *list.cwd) {
    return std::optional<CommandSpec>();
  }
  auto out = TRY(std::move(ran));
  // Exit 1 with nothing printed: no key matched.
  bool none = out.code == 1 && out.stdout.empty();
  if (!none && (!out.succeeded() || out.stdout_truncated)) return std::optional<CommandSpec>();

  std::set<std::string> drivers;
  std::string_view names = out.stdout;
  while (!names.empty()) {
    auto end = names.find('\0');
    std::string_view key = names.substr(0, end);
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    // filter.<driver>.<variable>; the driver's name may itself hold dots.
    auto last = key.rfind('.');
    if (last == std::string_view::npos || last <= 7) continue;
    drivers.emplace(key.substr(7, last - 7));
  }
  // An empty command is never run, and a driver marked required would then fail the command.
  for (const auto& d : drivers) {
    for (auto variable : {".clean", ".smudge", ".process"}) add_config(git_spec, "filter." + d + variable, "");
    add_config(git_spec, "filter." + d + ".required", "false");
  }
  return std::optional<CommandSpec>(std::move(git_spec));
}

}  // namespace quorvel::core
