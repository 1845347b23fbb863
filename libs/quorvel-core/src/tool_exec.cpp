/*
 * Finds command line tools in fixed folders, without consulting PATH, and runs programs with a
 * time limit and an output cap. The limits are shared by the whole process behind a mutex; each
 * run copies them before it starts, so a change affects later runs only.
 */
#include "quorvel/core/tool_exec.h"

#include <sys/stat.h>

#include <array>
#include <mutex>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"

namespace quorvel::core::tool_exec {

namespace {

std::mutex& limits_lock() {
  // Built on first use, so static initialisers elsewhere can already call in.
  static std::mutex lock;
  return lock;
}

// Hands out a bare reference: callers hold `limits_lock` for as long as they use it.
Limits& limits_value() {
  static Limits value;
  return value;
}

// Whether `p` names a regular file, following links.
bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Order matters: the first folder that holds the name wins, and these come before the home
// folders.
constexpr std::array<std::string_view, 5> kSystemFolders = {
    "/usr/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/local/go/bin", "/usr/sbin"};
constexpr std::array<std::string_view, 3> kHomeFolders = {".cargo/bin", ".orbstack/bin", "go/bin"};

}  // namespace

Limits limits() {
  std::lock_guard guard(limits_lock());
  return limits_value();
}

void set_limits(const Limits& limits) {
  std::lock_guard guard(limits_lock());
  limits_value() = limits;
}

std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const core::CancellationToken& token) {
  core::CommandSpec spec(program);
  spec.args(args);
  // The C locale keeps a tool's messages and number formats the same whatever the user's language.
  spec.env("LC_ALL", "C");
  spec.timeout = limits().run;
  spec.max_output = kToolOutputCap;
  auto out = spec.run(token);
  // A failed start, an abnormal end and an unsuccessful exit all look alike to the caller, and any
  // partial output is dropped.
  if (!out || !out->exited_normally() || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

std::optional<std::filesystem::path> program(std::string_view name) {
  // Only a bare name may pass. Joining a path that begins with a slash would replace the folder
  // altogether, and the dot test rules out `.` and `..`.
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') return std::nullopt;
  for (auto folder : kSystemFolders) {
    auto candidate = core::path::under_system_root(folder) / name;
    if (names_regular_file(candidate)) return candidate;
  }
  if (auto home = core::path::home_dir()) {
    for (auto folder : kHomeFolders) {
      auto candidate = *home / folder / name;
      if (names_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::core::tool_exec
