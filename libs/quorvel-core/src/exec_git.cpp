#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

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
    // A global file of someone else's choosing (one that ignores everything hides untracked work
    // as ignored), or the system's file switched off or replaced.
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM",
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
    // A file system monitor the repository names is a program git would start.
    {"core.fsmonitor", "false"},
};

// How long git may wait to open a named pipe before it is stopped.
constexpr std::chrono::seconds kGitNamedPipeWait{2};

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

// The names of the filter drivers that the repository's configuration (or, given `file`, that
// one configuration file with what it includes) defines. None when git could not list them or
// could not enter the folder; fails with the runner's other errors.
Result<std::optional<std::set<std::string>>> list_filter_drivers(const CommandSpec& git_spec,
                                                                 const std::filesystem::path& file,
                                                                 const CancellationToken& token) {
  using Names = std::optional<std::set<std::string>>;
  auto list = git_spec;
  list.arg("config");
  if (!file.empty()) list.args({std::string_view("--includes"), std::string_view("--file")}).arg(file.native());
  list.args({"--name-only", "-z", "--get-regexp", "^filter\\."});
  auto ran = exec::run(list, token);
  // A working folder that can't be entered is this repository's failure, not the caller's.
  if (!ran && ran.error().kind() == Error::Kind::io && list.cwd && ran.error().path() == *list.cwd) return Names();
  auto out = TRY(std::move(ran));
  // Exit 1 with nothing printed: no key matched.
  bool none = out.code == 1 && out.stdout.empty();
  if (!none && (!out.succeeded() || out.stdout_truncated)) return Names();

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
  return Names(std::move(drivers));
}

// Bounds on the submodule search: a repository with more is given no answer.
constexpr std::size_t kMaxSubmodules = 256;
constexpr int kMaxModuleDepth = 32;

bool is_regular(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `p` lies strictly below `base`, component by component, after resolving "." and "..".
bool lies_below(const std::filesystem::path& p, const std::filesystem::path& base) {
  auto normal_base = path::normalize_lexically(base);
  if (!normal_base) return false;
  auto a = path::components(p);
  auto b = path::components(*normal_base);
  return a.size() > b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_file_or_link(const std::filesystem::path& p) { return is_regular(p) || is_link(p); }

bool is_real_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Collects the git folders (a `config` and a `HEAD` file) below `modules`, where git keeps its
// submodules' repositories (a submodule's name may hold "/", and submodules nest). False when
// there are more than the bounds allow.
bool collect_module_dirs(const std::filesystem::path& modules, int depth, std::vector<std::filesystem::path>& out) {
  if (depth > kMaxModuleDepth) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(modules, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = it->path();
    // git follows a link here, and a walk that followed links could loop: no answer.
    if (is_link(entry)) return false;
    if (!is_real_dir(entry)) continue;
    if (is_file_or_link(entry / "config") && is_file_or_link(entry / "HEAD")) {
      if (out.size() >= kMaxSubmodules) return false;
      out.push_back(entry / "config");
    }
    if (!collect_module_dirs(entry, depth + 1, out)) return false;
  }
  return true;
}

// The configuration files of the submodules of the worktree `git_spec` runs in: those git keeps
// below its own folders' `modules`, and those of submodules whose `.git` is a folder of their
// own inside the worktree (named by `.gitmodules`). None when git can't say where its folders
// are or there are too many.
Result<std::optional<std::vector<std::filesystem::path>>> module_configs(const CommandSpec& git_spec,
                                                                        const std::set<std::filesystem::path>& git_dirs,
                                                                        const CancellationToken& token);

Result<std::optional<std::vector<std::filesystem::path>>> submodule_configs(const CommandSpec& git_spec,
                                                                           const CancellationToken& token) {
  using Configs = std::optional<std::vector<std::filesystem::path>>;
  if (!git_spec.cwd) return Configs(std::vector<std::filesystem::path>());
  const std::filesystem::path& worktree = *git_spec.cwd;
  auto where = git_spec;
  where.args({"rev-parse", "--absolute-git-dir", "--git-common-dir"});
  auto ran = exec::run(where, token);
  if (!ran && ran.error().kind() == Error::Kind::io && ran.error().path() == worktree) return Configs();
  auto out = TRY(std::move(ran));
  if (!out.succeeded() || out.stdout_truncated) return Configs();
  std::set<std::filesystem::path> git_dirs;
  std::string_view lines = out.stdout;
  while (!lines.empty()) {
    auto end = lines.find('\n');
    std::filesystem::path dir(std::string(lines.substr(0, end)));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (dir.empty()) continue;
    git_dirs.insert(dir.is_absolute() ? dir : worktree / dir);
  }
  return module_configs(git_spec, git_dirs, token);
}

// The configuration files of the submodules of the worktree `git_spec` runs in, its git folders
// (its own and the common one) known. None when there are too many.
Result<std::optional<std::vector<std::filesystem::path>>> module_configs(const CommandSpec& git_spec,
                                                                        const std::set<std::filesystem::path>& git_dirs,
                                                                        const CancellationToken& token) {
  using Configs = std::optional<std::vector<std::filesystem::path>>;
  std::vector<std::filesystem::path> configs;
  if (!git_spec.cwd) return Configs(configs);
  const std::filesystem::path& worktree = *git_spec.cwd;
  for (const auto& dir : git_dirs) {
    if (!collect_module_dirs(dir / "modules", 0, configs)) return Configs();
  }
  // Submodules that keep their repository inside their own folder.
  if (is_regular(worktree / ".gitmodules")) {
    auto paths = git_spec;
    paths.args({"config", "--file", ".gitmodules", "-z", "--get-regexp", "^submodule\\..*\\.path$"});
    auto listed = TRY(exec::run(paths, token));
    if (listed.stdout_truncated) return Configs();
    std::string_view pairs = listed.stdout;
    while (!pairs.empty()) {
      auto end = pairs.find('\0');
      std::string_view pair = pairs.substr(0, end);
      pairs.remove_prefix(end == std::string_view::npos ? pairs.size() : end + 1);
      auto nl = pair.find('\n');
      if (nl == std::string_view::npos) continue;
      auto inside = path::normalize_lexically(worktree / std::string(pair.substr(nl + 1)));
      if (!inside || !lies_below(*inside, worktree)) continue;
      auto git_dir = *inside / ".git";
      if (!is_real_dir(git_dir)) continue;
      if (is_regular(git_dir / "config")) configs.push_back(git_dir / "config");
      if (!collect_module_dirs(git_dir / "modules", 0, configs)) return Configs();
      if (configs.size() > kMaxSubmodules) return Configs();
    }
  }
  return Configs(configs);
}

// `git_spec` with `drivers` and those of the submodules' configuration files `configs` switched
// off; none when `configs` is none or a file's drivers can't be listed.
Result<std::optional<CommandSpec>> without_drivers(CommandSpec git_spec, std::set<std::string> drivers,
                                                   const std::optional<std::vector<std::filesystem::path>>& configs,
                                                   const CancellationToken& token) {
  if (!configs) return std::optional<CommandSpec>();
  for (const auto& config : *configs) {
    auto more = TRY(list_filter_drivers(git_spec, config, token));
    if (!more) return std::optional<CommandSpec>();
    drivers.merge(*more);
  }
  // An empty command is never run, and a driver marked required would then fail the command.
  for (const auto& d : drivers) {
    for (auto variable : {".clean", ".smudge", ".process"}) add_config(git_spec, "filter." + d + variable, "");
    add_config(git_spec, "filter." + d + ".required", "false");
  }
  return std::optional<CommandSpec>(std::move(git_spec));
}

}  // namespace

std::span<const std::string_view> exec::git_removed_variables() { return kRemoved; }

void exec::remove_git_relocation(CommandSpec& spec) {
  for (auto name : kRemoved) spec.env_remove(name);
  // The numbered pairs that go with GIT_CONFIG_COUNT, whatever numbers are present.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) {
      spec.env_remove(name);
    }
  }
}

void exec::use_git_environment(CommandSpec& spec) {
  remove_git_relocation(spec);
  spec.env("GIT_OPTIONAL_LOCKS", "0");
  spec.env("GIT_TERMINAL_PROMPT", "0");
  spec.env("LC_ALL", "C");
  spec.env("GIT_NO_LAZY_FETCH", "1");
  for (auto [key, value] : kForcedConfig) add_config(spec, key, value);
  spec.named_pipe_wait = kGitNamedPipeWait;
}

std::string exec::git_failure(const CommandOutput& out, std::chrono::nanoseconds timeout) {
  std::string said = text::trim(out.stderr_lossy());
  if (out.stopped_on_named_pipe) {
    return "stopped: it waited to open a named pipe (FIFO) where a file belongs";
  }
  if (out.timed_out) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "timed out after " + limit + (said.empty() ? "" : ": " + said);
  }
  if (!said.empty()) return said;
  if (out.signal) return "ended by signal " + std::to_string(*out.signal);
  return "exit status " + (out.code ? std::to_string(*out.code) : std::string("unknown"));
}

CommandSpec exec::git(const std::filesystem::path& folder) {
  CommandSpec spec("git");
  spec.args({"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.quotepath=off"});
  spec.cwd = folder;
  use_git_environment(spec);
  return spec;
}

Result<std::optional<CommandSpec>> exec::without_filters(CommandSpec git_spec, const CancellationToken& token) {
  std::set<std::string> drivers;
  // `config` reads configuration files (includes too) and runs nothing.
  auto listed = TRY(list_filter_drivers(git_spec, {}, token));
  if (!listed) return std::optional<CommandSpec>();
  drivers.merge(*listed);
  // A submodule's status runs in a git of its own, which reads the submodule's configuration
  // as well as ours: its drivers are switched off too.
  auto configs = TRY(submodule_configs(git_spec, token));
  return without_drivers(std::move(git_spec), std::move(drivers), configs, token);
}

Result<std::optional<CommandSpec>> exec::without_filters(CommandSpec git_spec, std::set<std::string> drivers,
                                                         const std::set<std::filesystem::path>& git_dirs,
                                                         const CancellationToken& token) {
  auto configs = TRY(module_configs(git_spec, git_dirs, token));
  return without_drivers(std::move(git_spec), std::move(drivers), configs, token);
}

}  // namespace quorvel::core
