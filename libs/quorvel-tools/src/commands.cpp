// The command lines of each kind of tool action. Every value that reaches a command line where
// it could be read as an option or name another place is tested first; a failed test means no
// command at all, never a partial list.
#include <sys/stat.h>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/ollama.h"
#include "quorvel/tools/phones.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/values.h"

namespace quorvel::tools {

namespace {

using Line = std::vector<std::string>;
using Commands = ToolEntry::Commands;
using Answer = std::optional<Commands>;

bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_formula(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.front() == '.') return false;
  for (char c : s) {
    if (!is_alnum(c) && c != '@' && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

bool is_codex_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool is_opencode_id(std::string_view s) {
  if (s.empty() || s.size() > 100 || s.front() == '-') return false;
  for (char c : s) {
    if (!is_alnum(c) && c != '_') return false;
  }
  return true;
}

bool is_commit_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// The branch a full ref "refs/heads/<name>" names. None for any other ref, and for a name that is
// not valid UTF-8: no text names it exactly.
std::optional<std::string> branch_name(std::string_view ref) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (!ref.starts_with(kHeads) || ref.size() == kHeads.size()) return std::nullopt;
  if (!core::text::is_valid_utf8(ref)) return std::nullopt;
  return std::string(ref.substr(kHeads.size()));
}

// A program as its first command-line element. A path that is not valid UTF-8 has no text that
// names it: replacing its bad bytes would name another file, so it gives no command.
std::optional<std::string> program_text(const std::optional<std::filesystem::path>& p) {
  if (!p || !core::text::is_valid_utf8(p->native())) return std::nullopt;
  return p->native();
}

std::optional<std::string> regular_program(const std::filesystem::path& p) {
  if (!names_regular_file(p)) return std::nullopt;
  return program_text(p);
}

Answer one(Line line) { return Commands{std::move(line)}; }

// `env` lies directly in `root`/envs: its components less the last equal those of that folder.
// A last component ".." would name `root` itself.
bool is_conda_env_of(const std::filesystem::path& env, const std::filesystem::path& root) {
  auto names = core::path::components(env);
  if (names.size() < 2 || names.back() == "..") return false;
  names.pop_back();
  return names == core::path::components(root / "envs");
}

struct Builder {
  Answer operator()(const DockerImageRm& a) const { return with("docker", {"image", "rm", a.id}); }
  Answer operator()(const DockerBuilderPrune&) const {
    return with("docker", {"builder", "prune", "-f", "--filter", "until=168h"});
  }
  Answer operator()(const DockerVolumeRm& a) const { return with("docker", {"volume", "rm", "--", a.name}); }
  Answer operator()(const SimctlDeleteUnavailable&) const { return with("xcrun", {"simctl", "delete", "unavailable"}); }
  // The udids and runtime ids are what simctl printed; only its own UUIDs go back to it, never an
  // option or a word such as "booted" or "all" that names other simulators.
  Answer operator()(const SimctlDelete& a) const {
    if (!values::is_uuid(a.udid)) return std::nullopt;
    return with("xcrun", {"simctl", "delete", a.udid});
  }
  Answer operator()(const SimctlErase& a) const {
    if (!values::is_uuid(a.udid)) return std::nullopt;
    return with("xcrun", {"simctl", "erase", a.udid});
  }
  Answer operator()(const SimctlRuntimeDelete& a) const {
    if (!values::is_uuid(a.id)) return std::nullopt;
    return with("xcrun", {"simctl", "runtime", "delete", a.id});
  }
  Answer operator()(const SimctlSetDeleteAll& a) const {
    if (a.set != "testing" && a.set != "previews") return std::nullopt;
    return with("xcrun", {"simctl", "--set", a.set, "delete", "all"});
  }
  Answer operator()(const RustupUninstall& a) const {
    return with("rustup", {"toolchain", "uninstall", a.toolchain});
  }
  Answer operator()(const GitBranchDelete& a) const {
    auto git = program_text(program("git"));
    auto name = branch_name(a.branch);
    if (!git || !name || !is_commit_id(a.sha)) return std::nullopt;
    const std::string& repo = a.repo.native();
    // The branch must still be at the commit that was judged: git checks the old value it is
    // given, so a branch that moved since, or another one, is left alone and the command fails.
    if (!a.force) {
      return Commands{{*git, "-C", repo, "update-ref", a.branch, a.sha, a.sha},
                      {*git, "-C", repo, "branch", "-d", "--", *name}};
    }
    // After a forced deletion nothing would reach the branch's commits any more and garbage
    // collection would take them; a ref of our own keeps them, so the branch can be made again.
    return Commands{{*git, "-C", repo, "update-ref", "refs/quorvel/removed/branch/" + a.sha, a.sha},
                    {*git, "-C", repo, "update-ref", "--no-deref", "-d", a.branch, a.sha}};
  }
  Answer operator()(const GitLfsPrune& a) const {
    auto git = program_text(program("git"));
    if (!git) return std::nullopt;
    return one({"/usr/bin/env", "PATH=" + a.lfs.native() + ":/usr/bin:/bin", *git, "-C", a.repo.native(), "lfs",
                "prune", "--verify-remote"});
  }
  Answer operator()(const GoCleanModcache&) const { return go("-modcache"); }
  Answer operator()(const GoCleanCache&) const { return go("-cache"); }
  Answer operator()(const BrewCleanup& a) const {
    if (!is_formula(a.formula)) return std::nullopt;
    return with("brew", {"cleanup", a.formula});
  }
  Answer operator()(const CondaClean& a) const {
    auto conda = regular_program(a.root / "bin/conda");
    if (!conda) return std::nullopt;
    return one({*conda, "clean", "--all", "--yes"});
  }
  Answer operator()(const CondaEnvRemove& a) const {
    if (!is_conda_env_of(a.env, a.root)) return std::nullopt;
    auto conda = regular_program(a.root / "bin/conda");
    if (!conda) return std::nullopt;
    return one({*conda, "remove", "--prefix", a.env.native(), "--all", "--yes"});
  }
  Answer operator()(const OllamaRm& a) const {
    if (a.model.starts_with('-')) return std::nullopt;
    auto ollama = program_text(ollama::program());
    if (!ollama) return std::nullopt;
    return one({*ollama, "rm", a.model});
  }
  Answer operator()(const TrashApp& a) const {
    auto trash = regular_program(core::path::under_system_root("/usr/bin/trash"));
    if (!trash) return std::nullopt;
    return one({*trash, a.app.native()});
  }
  Answer operator()(const CodexDelete& a) const {
    auto codex = regular_program(a.codex);
    if (!codex || a.ids.empty()) return std::nullopt;
    Commands lines;
    for (const auto& id : a.ids) {
      if (!is_codex_id(id)) return std::nullopt;
      lines.push_back({*codex, "delete", "--force", id});
    }
    return lines;
  }
  Answer operator()(const OpenCodeDelete& a) const {
    auto opencode = regular_program(a.opencode);
    if (!opencode || a.ids.empty()) return std::nullopt;
    Commands lines;
    for (const auto& id : a.ids) {
      if (!is_opencode_id(id)) return std::nullopt;
      lines.push_back({*opencode, "session", "delete", "--standalone", id});
    }
    return lines;
  }
  Answer operator()(const DevicectlUninstall& a) const {
    if (!phones::is_device_id(a.device) || !phones::is_identifier(a.bundle)) return std::nullopt;
    return with("xcrun", {"devicectl", "device", "uninstall", "app", "--device", a.device, a.bundle});
  }
  Answer operator()(const AdbUninstall& a) const {
    if (!phones::is_device_id(a.serial) || !phones::is_identifier(a.package)) return std::nullopt;
    auto adb = regular_program(a.adb);
    if (!adb) return std::nullopt;
    return one({*adb, "-s", a.serial, "uninstall", a.package});
  }

  // One line: the program `name` from the program folders, then `args`.
  static Answer with(std::string_view name, std::initializer_list<std::string_view> args) {
    auto found = program_text(program(name));
    if (!found) return std::nullopt;
    Line line{*found};
    for (auto a : args) line.emplace_back(a);
    return one(std::move(line));
  }

  // Go run through env with GOTOOLCHAIN=local, so cleaning never downloads another toolchain.
  static Answer go(std::string_view what) {
    auto found = program_text(program("go"));
    if (!found) return std::nullopt;
    return one({"/usr/bin/env", "GOTOOLCHAIN=local", *found, "clean", std::string(what)});
  }
};

}  // namespace

std::optional<ToolEntry::Commands> ToolEntry::commands() const {
  if (!action) return std::nullopt;
  return std::visit(Builder{}, action->value);
}

}  // namespace quorvel::tools
