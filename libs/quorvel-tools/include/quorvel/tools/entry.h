#pragma once
// What a developer tool holds, one record per item: a container image, a simulator, an old
// Xcode, a language model, a git branch, an app on a phone... Each `ToolEntry` carries the item's
// size, a fingerprint to tell later whether it changed, its assessment and, unless it can only be
// shown, the tool's own clean-up command as a `ToolAction`. `ToolEntry::commands` turns that
// action into the exact command lines the executor runs.
//
// Both records are written to JSON only (keys in declaration order); nothing reads them back.
// Writing fails with "path contains invalid UTF-8 characters" for a path that is not valid UTF-8
// and with "text contains invalid UTF-8 characters" for such a text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/model.h"

namespace quorvel::tools {

// The 22 kinds of action, in their fixed order. Each names itself (`kind`) and lists its fields
// in order through `fields`, which the JSON writers walk.
struct DockerImageRm {
  static constexpr std::string_view kind = "docker_image_rm";
  std::string id;
  template <class F> void fields(F&& f) const { f("id", id); }
};
struct DockerBuilderPrune {
  static constexpr std::string_view kind = "docker_builder_prune";
  template <class F> void fields(F&&) const {}
};
struct SimctlDeleteUnavailable {
  static constexpr std::string_view kind = "simctl_delete_unavailable";
  template <class F> void fields(F&&) const {}
};
struct SimctlDelete {
  static constexpr std::string_view kind = "simctl_delete";
  std::string udid;
  template <class F> void fields(F&& f) const { f("udid", udid); }
};
struct SimctlErase {
  static constexpr std::string_view kind = "simctl_erase";
  std::string udid;
  template <class F> void fields(F&& f) const { f("udid", udid); }
};
struct SimctlRuntimeDelete {
  static constexpr std::string_view kind = "simctl_runtime_delete";
  std::string id;
  template <class F> void fields(F&& f) const { f("id", id); }
};
struct RustupUninstall {
  static constexpr std::string_view kind = "rustup_uninstall";
  std::string toolchain;
  std::vector<std::filesystem::path> repos;
  template <class F> void fields(F&& f) const { f("toolchain", toolchain); f("repos", repos); }
};
struct GitBranchDelete {
  static constexpr std::string_view kind = "git_branch_delete";
  std::filesystem::path repo;
  std::string branch;  // the exact ref, "refs/heads/<name>", as git listed it
  std::string sha;     // the commit the branch pointed to when it was listed
  bool force = false;
  template <class F> void fields(F&& f) const { f("repo", repo); f("branch", branch); f("sha", sha); f("force", force); }
};
struct DockerVolumeRm {
  static constexpr std::string_view kind = "docker_volume_rm";
  std::string name;
  template <class F> void fields(F&& f) const { f("name", name); }
};
struct GitLfsPrune {
  static constexpr std::string_view kind = "git_lfs_prune";
  std::filesystem::path repo;
  std::filesystem::path lfs;  // the folder holding the git-lfs program
  template <class F> void fields(F&& f) const { f("repo", repo); f("lfs", lfs); }
};
struct GoCleanModcache {
  static constexpr std::string_view kind = "go_clean_modcache";
  template <class F> void fields(F&&) const {}
};
struct GoCleanCache {
  static constexpr std::string_view kind = "go_clean_cache";
  template <class F> void fields(F&&) const {}
};
struct BrewCleanup {
  static constexpr std::string_view kind = "brew_cleanup";
  std::string formula;
  template <class F> void fields(F&& f) const { f("formula", formula); }
};
struct CondaClean {
  static constexpr std::string_view kind = "conda_clean";
  std::filesystem::path root;
  template <class F> void fields(F&& f) const { f("root", root); }
};
struct CondaEnvRemove {
  static constexpr std::string_view kind = "conda_env_remove";
  std::filesystem::path root;
  std::filesystem::path env;
  std::vector<std::filesystem::path> repos;
  template <class F> void fields(F&& f) const { f("root", root); f("env", env); f("repos", repos); }
};
struct OllamaRm {
  static constexpr std::string_view kind = "ollama_rm";
  std::string model;
  template <class F> void fields(F&& f) const { f("model", model); }
};
struct SimctlSetDeleteAll {
  static constexpr std::string_view kind = "simctl_set_delete_all";
  std::string set;
  template <class F> void fields(F&& f) const { f("set", set); }
};
struct TrashApp {
  static constexpr std::string_view kind = "trash_app";
  std::filesystem::path app;
  std::vector<std::filesystem::path> repos;
  template <class F> void fields(F&& f) const { f("app", app); f("repos", repos); }
};
struct CodexDelete {
  static constexpr std::string_view kind = "codex_delete";
  std::filesystem::path codex;
  std::vector<std::string> ids;
  template <class F> void fields(F&& f) const { f("codex", codex); f("ids", ids); }
};
struct OpenCodeDelete {
  static constexpr std::string_view kind = "open_code_delete";
  std::filesystem::path opencode;
  std::vector<std::string> ids;
  template <class F> void fields(F&& f) const { f("opencode", opencode); f("ids", ids); }
};
struct DevicectlUninstall {
  static constexpr std::string_view kind = "devicectl_uninstall";
  std::string device;
  std::string bundle;
  template <class F> void fields(F&& f) const { f("device", device); f("bundle", bundle); }
};
struct AdbUninstall {
  static constexpr std::string_view kind = "adb_uninstall";
  std::filesystem::path adb;
  std::string serial;
  std::string package;
  template <class F> void fields(F&& f) const { f("adb", adb); f("serial", serial); f("package", package); }
};

// The tool's own clean-up command for one item: one of the 22 kinds. The field `repos` holds the
// repository folders the scan looked at when it made the entry, so a re-read judges the item
// against the same projects.
struct ToolAction {
  using Kind = std::variant<DockerImageRm, DockerBuilderPrune, SimctlDeleteUnavailable, SimctlDelete, SimctlErase,
                            SimctlRuntimeDelete, RustupUninstall, GitBranchDelete, DockerVolumeRm, GitLfsPrune,
                            GoCleanModcache, GoCleanCache, BrewCleanup, CondaClean, CondaEnvRemove, OllamaRm,
                            SimctlSetDeleteAll, TrashApp, CodexDelete, OpenCodeDelete, DevicectlUninstall,
                            AdbUninstall>;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  ToolAction(K&& k) : value(std::forward<K>(k)) {}

  // The kind's name as written under "kind", such as "git_branch_delete".
  std::string_view kind_name() const;

  Kind value;
};

// One item a developer tool holds, assessed for `run_tool_command`.
struct ToolEntry {
  std::string id;     // the checking tool's stable key of the item, such as "git:branch:/r:main"
  std::string tool;   // the tool family: "docker", "simulator", "git"...
  std::string label;  // the item's name as the user sees it
  std::optional<std::filesystem::path> path;  // where the item lies on this machine, if anywhere
  std::uint64_t bytes = 0;                    // what removing it frees here
  std::optional<ToolAction> action;           // none: shown only
  std::string fingerprint;                    // the item's present state; empty when shown only
  std::optional<std::int64_t> last_used_ms;
  core::Assessment assessment;

  // One argument vector per command line, program first.
  using Commands = std::vector<std::vector<std::string>>;

  // The command lines that carry out `action`, in the order they are to run; the executor runs
  // each one only after the one before succeeded. None when there is no action, the program is
  // not found, or a value the command would carry fails its test. Runs nothing; looks at the
  // disk only to find the program and to check the regular files some kinds need.
  std::optional<Commands> commands() const;
};

void write_json(core::JsonWriter& w, const ToolAction& action);
void write_json(core::JsonWriter& w, const ToolEntry& entry);
core::Result<core::Json> to_json(const ToolAction& action);
core::Result<core::Json> to_json(const ToolEntry& entry);

}  // namespace quorvel::tools
