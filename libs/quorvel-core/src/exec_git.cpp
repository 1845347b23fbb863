#include <string_view>

#include "quorvel/core/exec.h"

extern char** environ;

namespace quorvel::core {

namespace {

// Variables that would point git at another repository, index or object store, or feed it
// configuration we did not choose. Inherited from whoever started us, they could make a dirty
// worktree look clean to the checks that decide whether it may be removed.
constexpr std::string_view kRelocating[] = {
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
};

}  // namespace

CommandSpec exec::git(const std::filesystem::path& folder) {
  CommandSpec spec("git");
  spec.args({"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.quotepath=off"});
  spec.cwd = folder;
  for (auto name : kRelocating) spec.env_remove(name);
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
  return spec;
}

}  // namespace quorvel::core
