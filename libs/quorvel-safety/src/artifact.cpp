// Whether one build output may be deleted: its kind, proof and build evidence from the project,
// the rules file, git, live use and its contents.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "artifact_text.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/artifact_git.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/project_config.h"
#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/tree.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::artifact {

namespace fs = std::filesystem;
using core::ReasonCode;

namespace {

// A build command and the folder it writes to unless told otherwise.
struct KnownCommand {
  std::string_view command;
  std::string_view folder;
};

constexpr KnownCommand kKnownCommands[] = {
    {"vite build", "dist"},         {"astro build", "dist"},  {"nest build", "dist"},
    {"tsup", "dist"},               {"tsdown", "dist"},       {"unbuild", "dist"},
    {"rollup", "dist"},             {"parcel build", "dist"}, {"webpack", "dist"},
    {"rsbuild build", "dist"},      {"ng build", "dist"},     {"vue-cli-service build", "dist"},
    {"react-scripts build", "build"}, {"craco build", "build"}, {"docusaurus build", "build"},
    {"remix build", "build"},
};

constexpr std::string_view kOutputOptions[] = {"-o",     "-d",        "--out",        "--outdir",     "--outDir",
                                               "--output", "--out-dir", "--dist-dir", "--output-dir"};

constexpr std::chrono::seconds kGitTimeout{30};
constexpr std::size_t kLsFilesCap = 4096;

constexpr std::string_view kContainsGit = "contains a git repository or worktree; remove it through git first: ";

bool is_output_option(std::string_view word) {
  return std::find(std::begin(kOutputOptions), std::end(kOutputOptions), word) != std::end(kOutputOptions);
}

std::string display(const fs::path& p) { return core::text::display(p); }

// The path without trailing separators, so that no file-system call follows a final link the
// way a trailing "/" makes it.
fs::path without_trailing_separator(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(std::move(s));
}

// The folder holding `plain`, or none for a path without one.
std::optional<fs::path> parent_of(const fs::path& plain) {
  if (!plain.has_relative_path() || !plain.has_parent_path()) return std::nullopt;
  fs::path parent = plain.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Whether an entry exists at `p`, following links.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether `p` is a regular file, following links.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole content of a project file that is outside input: a regular file (following links)
// of at most `kMaxProjectFileBytes`. Anything else is not opened at all, and what is opened is
// judged again by its descriptor, opened without waiting, so a FIFO or a device swapped in
// meanwhile can neither block nor flood the reader.
std::optional<std::string> read_project_file(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxProjectFileBytes) return std::nullopt;
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxProjectFileBytes) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(kMaxProjectFileBytes) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxProjectFileBytes) return std::nullopt;  // grew past the limit since
  bytes.resize(filled);
  return bytes;
}

// Every leading "./" and every trailing "/" taken away.
std::string_view bare_folder(std::string_view word) {
  while (word.starts_with("./")) word.remove_prefix(2);
  while (word.ends_with('/')) word.remove_suffix(1);
  return word;
}

// The script line with every run of white space replaced by one blank.
std::string single_blanks(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool in_space = false;
  for (std::size_t at = 0; at < line.size();) {
    char32_t c = 0;
    const std::size_t len = detail::next_char(line, at, c);
    if (core::text::is_unicode_space(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(line.substr(at, len));
      in_space = false;
    }
    at += len;
  }
  return out;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    char32_t c = 0;
    const std::size_t len = detail::next_char(text, at, c);
    if (!core::text::is_unicode_space(c)) break;
    at += len;
  }
  return at;
}

// The value of the first "outDir" key of a tsconfig.json text, read as the search finds it;
// none when a piece is missing.
std::optional<std::string_view> out_dir_of(std::string_view text) {
  constexpr std::string_view kKey = "\"outDir\"";
  std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  at = skip_space(text, at + kKey.size());
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  at = skip_space(text, at + 1);
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t end = text.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return bare_folder(text.substr(at + 1, end - at - 1));
}

// The first-pass test of one script: a word that names the folder as an output option's value,
// as a path, or as what a removal command removes.
bool script_names_folder(std::string_view command, std::string_view name) {
  const auto words = command_words(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
      if (is_output_option(word.substr(0, eq)) && mentions_folder(word.substr(eq + 1), name)) return true;
      continue;
    }
    if (!mentions_folder(word, name)) continue;
    if (word.find('/') != std::string_view::npos) return true;
    if (i == 0) continue;
    const std::string_view previous = words[i - 1];
    if (is_output_option(previous) || previous == "del" || previous == "del-cli" || previous == "rimraf") return true;
    if (previous.starts_with('-') && std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i), "rm") !=
                                         words.begin() + static_cast<std::ptrdiff_t>(i)) {
      return true;
    }
  }
  return false;
}

// Whether `path` is `base` or lies below it, by whole components.
bool begins_with(const fs::path& path, const fs::path& base) {
  const auto p = core::path::components(path);
  const auto b = core::path::components(base);
  return b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin());
}

// `path` relative to `base`, which it begins with; "." for the base itself.
fs::path relative_to(const fs::path& path, const fs::path& base) {
  const auto p = core::path::components(path);
  const auto b = core::path::components(base);
  fs::path rel;
  for (std::size_t i = b.size(); i < p.size(); ++i) rel /= p[i];
  return rel.empty() ? fs::path(".") : rel;
}

// Lexically normal form for comparing folders; the path unchanged when it is not absolute.
fs::path normal(const fs::path& p) {
  auto n = core::path::normalize_lexically(p);
  return n ? std::move(n).value() : p;
}

// Whether the absolute path `p` is written in its lexically normal form already: no "." or ".."
// component, no repeated or final separator.
bool written_normal(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  if (p.size() == 1) return true;
  if (p.back() == '/') return false;
  for (std::size_t start = 1; start <= p.size();) {
    const std::size_t end = std::min(p.find('/', start), p.size());
    const std::string_view part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether `dir` is `base` or lies below it once both are lexically normal; `base` must be. For a
// `dir` written normal already the text tells, without taking either apart.
bool normal_within(const fs::path& dir, const fs::path& base) {
  const std::string& d = dir.native();
  const std::string& b = base.native();
  if (!written_normal(d) || !written_normal(b)) return begins_with(normal(dir), base);
  return d.starts_with(b) && (d.size() == b.size() || b.size() == 1 || d[b.size()] == '/');
}

bool proven(const ArtifactRule& rule, const fs::path& plain) {
  const std::optional<fs::path> parent = parent_of(plain);
  switch (rule.proof) {
    case ProofKind::NotNeeded:
      return true;
    case ProofKind::Inside:
      return std::any_of(rule.proof_files.begin(), rule.proof_files.end(),
                         [&](std::string_view f) { return entry_exists(plain / f); });
    case ProofKind::Beside:
    case ProofKind::BesideOrExtension:
      break;
  }
  if (!parent) return false;
  if (std::any_of(rule.proof_files.begin(), rule.proof_files.end(),
                  [&](std::string_view f) { return entry_exists(*parent / f); })) {
    return true;
  }
  if (rule.proof != ProofKind::BesideOrExtension) return false;
  core::Fd dir(::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  DIR* listing = ::fdopendir(dir.get());
  if (listing == nullptr) return false;
  dir.release();
  bool found = false;
  while (!found) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const std::string name = core::text::lossy(entry->d_name);
    for (std::string_view ext : rule.proof_extensions) {
      if (name.size() > ext.size() && name.ends_with(ext) && name[name.size() - ext.size() - 1] == '.') {
        found = true;
        break;
      }
    }
  }
  ::closedir(listing);
  return found;
}

// `command` without the inherited switches that change how git reads a path argument: one of
// them makes check-ignore refuse to run, and two together make ls-files refuse.
core::CommandSpec without_pathspec_settings(core::CommandSpec command) {
  for (const char* name : {"GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) {
    command.env_remove(name);
  }
  return command;
}

// The verdict's lines for git's answers about the folder.
void note_tracked(Verdict& verdict, bool tracked) {
  if (tracked) verdict.block(ReasonCode::contains_tracked_files, "git tracks files inside; they are part of the project");
}

void note_ignored(Verdict& verdict, bool ignored) {
  if (ignored) return;
  verdict.review(ReasonCode::untracked_files, "not ignored by git; it shows up as untracked, so it may be intentional");
}

// Whether git ignores the folder and tracks nothing inside it: from `known` where it tells,
// else asked for this folder alone.
void check_git(Verdict& verdict, const fs::path& worktree, const fs::path& rel, const GitAnswer& known) {
  if (known.tracked && known.ignored) {
    note_tracked(verdict, *known.tracked);
    note_ignored(verdict, *known.ignored);
    return;
  }
  const core::CancellationToken token;
  // A folder name is outside input: `*`, `[` or a leading `:` in it stays a name.
  auto ls = without_pathspec_settings(core::exec::git(worktree))
                .env("GIT_LITERAL_PATHSPECS", "1")
                .args({"ls-files", "-z"})
                .paths({rel});
  ls.timeout = kGitTimeout;
  ls.max_output = kLsFilesCap;
  const auto listed = ls.run(token);
  if (!listed || !listed->exited_normally() || listed->code != 0 || listed->timed_out) {
    verdict.unknown(ReasonCode::missing_evidence, "git could not list tracked files");
  } else {
    note_tracked(verdict, !listed->stdout.empty());
  }

  // check-ignore refuses every pathspec magic, the literal switch included, and matches no
  // glob; a leading "./" keeps a name that begins with ":" from being read as magic.
  auto check = without_pathspec_settings(core::exec::git(worktree))
                   .args({"check-ignore", "-q"})
                   .paths({fs::path(".") / rel});
  check.timeout = kGitTimeout;
  const auto ignored = check.run(token);
  if (ignored && !ignored->timed_out && (ignored->code == 0 || ignored->code == 1)) {
    note_ignored(verdict, ignored->code == 0);
    return;
  }
  verdict.unknown(ReasonCode::missing_evidence, "git could not check ignore rules");
}

bool has_block(const Verdict& verdict) {
  return std::any_of(verdict.reasons.begin(), verdict.reasons.end(),
                     [](const core::Reason& r) { return r.effect == core::ReasonEffect::block; });
}

}  // namespace

std::optional<std::string> build_output_evidence(const fs::path& path, std::string_view name) {
  const std::optional<fs::path> parent = parent_of(without_trailing_separator(path));
  if (!parent) return std::nullopt;

  if (name == "build") {
    for (const char* f : {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}) {
      if (is_regular(*parent / f)) return "Gradle writes its build output here";
    }
  }
  if (is_regular(*parent / "pyproject.toml") || is_regular(*parent / "setup.py")) {
    if (name == "dist") return "Python packaging writes its packages here";
    if (name == "build") return "Python packaging writes its build files here";
  }

  const auto text = read_project_file(*parent / "package.json");
  if (!text) return std::nullopt;
  auto parsed = core::parse_strict(*text);
  if (!parsed) return std::nullopt;
  const core::Json& document = *parsed;
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("scripts");
  if (found == document.end() || !found->is_object()) return std::nullopt;
  // The object keeps its keys in byte order, the order the scripts are tried in.
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& [script, command] : found->items()) {
    if (command.is_string()) scripts.emplace_back(script, command.get<std::string>());
  }

  for (const auto& [script, command] : scripts) {
    if (script_names_folder(command, name)) {
      return "the \"" + script + "\" script in package.json uses " + std::string(name) + ", so it is build output";
    }
  }

  std::optional<std::optional<std::string>> tsconfig;  // read once, when a script first runs tsc
  for (const auto& [script, command] : scripts) {
    const std::string line = single_blanks(command);
    for (const KnownCommand& known : kKnownCommands) {
      if (known.folder == name && contains_command(line, known.command)) {
        return "`" + std::string(known.command) + "` in the \"" + script + "\" script writes to " + std::string(name) +
               " by default";
      }
    }
    if (!contains_command(line, "tsc")) continue;
    if (!tsconfig) {
      auto read = read_project_file(*parent / "tsconfig.json");
      if (read && !core::text::is_valid_utf8(*read)) read.reset();
      tsconfig = std::move(read);
    }
    if (!*tsconfig) continue;
    const auto out_dir = out_dir_of(**tsconfig);
    if (out_dir && *out_dir == name) {
      return "`tsc` in the \"" + script + "\" script writes to " + std::string(name) + " (outDir in tsconfig.json)";
    }
  }
  return std::nullopt;
}

namespace {
// One build output judged: the verdict under construction and what the checks learn on the way
// (the folder's rule, whether it lies in the given worktree, the build output a project file
// declares). Borrows the context, the worktree and the size report, any of the last two null.
class ArtifactCheck {
 public:
  ArtifactCheck(const SafetyContext& context, const fs::path& path, const core::DiscoveredWorktree* worktree,
                const core::SizeReport* size, GitAnswers* answers, const core::size::RepositoryFindings* findings)
      : context_(context),
        path_(path),
        plain_(without_trailing_separator(path)),
        worktree_(worktree),
        size_(size),
        answers_(answers),
        findings_(findings),
        verdict_(path, core::OperationKind::clean_artifact) {}

  // The checks in order; one that settles the verdict ends the run early.
  core::Assessment run() {
    check_boundaries(context_, verdict_, path_);
    rule_ = artifact_rule(path_);
    if (rule_ == nullptr) {
      verdict_.block(ReasonCode::unsupported_artifact, "not on the list of folders Quorvel knows how to clean");
      return finish();
    }
    if (!is_plain_folder()) return finish();
    read_project_rules();
    if (rule_->caveat) verdict_.review(ReasonCode::costly_to_rebuild, std::string(*rule_->caveat));
    check_proof();
    if (rule_->needs_build_evidence) check_build_evidence();
    check_git_state();
    check_activity(context_, verdict_, path_, true);
    check_git_inside();
    if (!has_block(verdict_)) search_repositories();
    if (has_block(verdict_)) {
      verdict_.info(ReasonCode::missing_evidence, "contents not inspected: it is already blocked");
      return finish();
    }
    check_contents();
    note_shared_bytes();
    verdict_.info(ReasonCode::all_checks_passed, "regenerable: " + std::string(rule_->rebuild));
    return finish();
  }

 private:
  core::Assessment finish() { return std::move(verdict_).finish(context_.now_ms); }

  // Whether the entry is a folder itself, neither a link nor a file; when not, the verdict says so.
  bool is_plain_folder() {
    const auto entry = core::fs_identity::identify(plain_);
    if (!entry) {
      verdict_.unknown(ReasonCode::missing_evidence, "could not be read");
      return false;
    }
    if (entry->kind == core::FileKind::Symlink) {
      verdict_.block(ReasonCode::is_link, "is a link to another location");
      return false;
    }
    if (entry->kind != core::FileKind::Directory) {
      verdict_.block(ReasonCode::unexpected_contents, "is not a folder");
      return false;
    }
    return true;
  }

  // Inside the worktree, the project files between it and the folder: one that keeps the folder
  // or can't be read blocks; one may declare the folder build output.
  void read_project_rules() {
    in_worktree_ = worktree_ != nullptr && begins_with(plain_, worktree_->worktree.path);
    if (!in_worktree_) return;
    const auto chain = project_config::chain(plain_, worktree_->worktree.path);
    const auto rules = project_config::judge(plain_, chain);
    if (rules.unreadable) {
      verdict_.block(ReasonCode::project_config,
                     "the project file " + *rules.unreadable + "; what it keeps is unknown");
    }
    if (rules.keep) verdict_.block(ReasonCode::project_config, *rules.keep);
    declared_ = rules.declared;
  }

  // The project files that prove the folder's kind; their absence asks for a review.
  void check_proof() {
    if (proven(*rule_, plain_)) return;
    verdict_.review(ReasonCode::unexpected_contents,
                    "named " + std::string(rule_->name) + " but the usual project files that prove it are missing");
  }

  // For a name people also give hand-made folders: what shows a build writes there, from the
  // project's build files or a committed project file; without it, a review.
  void check_build_evidence() {
    if (auto evidence = build_output_evidence(plain_, rule_->name)) {
      verdict_.info(ReasonCode::unexpected_contents, std::move(*evidence));
      return;
    }
    if (declared_ && project_config::committed(declared_->parent_path())) {
      verdict_.info(ReasonCode::project_config, "listed as build output in " + display(*declared_));
      return;
    }
    verdict_.review(ReasonCode::unexpected_contents,
                    "\"" + std::string(rule_->name) + "\" sometimes holds hand-made files; check before cleaning");
    if (declared_) {
      verdict_.info(ReasonCode::missing_evidence,
                    display(*declared_) +
                        " lists it as build output, but that file is not committed, so it does not count");
    }
  }

  // Git's word on the folder, asked only inside a worktree whose git link is healthy.
  void check_git_state() {
    if (!in_worktree_) {
      verdict_.unknown(ReasonCode::missing_evidence,
                       "not inside a known git worktree, so git cannot confirm it is ignored");
    } else if (worktree_->worktree.link_state != core::LinkState::healthy) {
      verdict_.unknown(ReasonCode::missing_evidence, "the worktree's git link is not healthy");
    } else {
      const fs::path rel = relative_to(plain_, worktree_->worktree.path);
      const auto known = answers_ ? answers_->find(*worktree_, rel) : std::nullopt;
      check_git(verdict_, worktree_->worktree.path, rel, known.value_or(GitAnswer{}));
    }
  }

  // Git work inside the folder goes through git, never with the folder: every repository or
  // worktree discovery knows at or below it blocks, whichever way the contents are judged.
  void check_git_inside() {
    const fs::path normal_path = normal(plain_);
    for (const fs::path& dir : context_.known_git_dirs) {
      if (normal_within(dir, normal_path) && core::fs_identity::identify(dir)) {
        verdict_.block(ReasonCode::contains_worktree, std::string(kContainsGit) + display(dir));
        named_.push_back(dir);
      }
    }
  }

  // Discovery never looks into dependency folders, so the folder is searched for a ".git" at any
  // depth, in its dependency folders too: answered from what the measuring walk noted when it
  // walked exactly this folder without a problem, else by a search of its own.
  void search_repositories() {
    std::optional<tree::RepositorySearch> noted;
    if (findings_ != nullptr && size_ != nullptr) noted = tree::measured_repositories(*size_, *findings_, plain_);
    tree::add_findings(verdict_, noted ? *noted : tree::find_repositories(plain_), named_);
  }

  // What lies inside: for third-party code already measured, what the measurement met; for
  // anything else, a walk of the tree.
  void check_contents() {
    if (tree::is_third_party(rule_->name) && size_ != nullptr) {
      check_measured_contents();
    } else {
      inspect_contents();
    }
  }

  // A volume mounted inside blocks; parts the measurement could not read leave it unknown.
  void check_measured_contents() {
    for (const fs::path& mount : size_->mount_points) {
      verdict_.block(ReasonCode::contains_links, "a volume is mounted inside: " + display(mount));
    }
    if (size_->issue_count != 0) {
      verdict_.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
    }
  }

  // Walks the tree: mounts inside block, files that look valuable ask for a review, git data
  // inside blocks or asks for a review, and what can't be read leaves it unknown.
  void inspect_contents() {
    const TreeFacts facts = tree::inspect_tree(plain_);
    for (const fs::path& mount : facts.mounts) {
      verdict_.block(ReasonCode::contains_links, "a volume is mounted inside: " + display(mount));
    }
    for (const ValuableEntry& v : facts.valuable) {
      verdict_.review(ReasonCode::valuable_files, display(v.path) + " looks like " + v.reason);
    }
    for (const fs::path& dir : facts.git_dirs) {
      // A `.git` file links a worktree or a submodule whose work lives elsewhere in git.
      if (std::find(facts.git_links.begin(), facts.git_links.end(), dir) != facts.git_links.end()) {
        verdict_.block(ReasonCode::contains_worktree, std::string(kContainsGit) + display(dir));
      } else {
        verdict_.review(ReasonCode::nested_repository, "contains git data: " + display(dir));
      }
    }
    if (facts.errors > 0 || facts.truncated) {
      verdict_.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
    }
  }

  // Bytes hard-linked from elsewhere stay on the disk after the removal.
  void note_shared_bytes() {
    if (size_ == nullptr || size_->externally_linked_bytes == 0) return;
    verdict_.info(ReasonCode::contains_links, std::to_string(size_->externally_linked_bytes / 1'000'000) +
                                                  " MB is shared with files elsewhere and would not be freed");
  }

  const SafetyContext& context_;
  const fs::path& path_;
  const fs::path plain_;  // without trailing separators, so no call follows a final link
  const core::DiscoveredWorktree* const worktree_;
  const core::SizeReport* const size_;
  GitAnswers* const answers_;
  const core::size::RepositoryFindings* const findings_;
  Verdict verdict_;
  const ArtifactRule* rule_ = nullptr;
  bool in_worktree_ = false;
  std::optional<fs::path> declared_;
  std::vector<fs::path> named_;  // the repositories discovery knows inside, already blocked
};

}  // namespace

core::Assessment assess_artifact_cleanup(const SafetyContext& context, const fs::path& path,
                                         const core::DiscoveredWorktree* worktree, const core::SizeReport* size,
                                         GitAnswers* answers, const core::size::RepositoryFindings* findings) {
  return ArtifactCheck(context, path, worktree, size, answers, findings).run();
}

namespace {

// The answers for at most kMaxBatchedFolders folders from one `ls-files` and one `check-ignore`.
std::map<fs::path, GitAnswer> ask_git_once(const fs::path& worktree, std::span<const fs::path> folders) {
  std::map<fs::path, GitAnswer> answers;
  const core::CancellationToken token;
  // A folder name is outside input: `*`, `[` or a leading `:` in it stays a name.
  auto ls = without_pathspec_settings(core::exec::git(worktree))
                .env("GIT_LITERAL_PATHSPECS", "1")
                .args({"ls-files", "-z"})
                .paths(folders);
  ls.timeout = kGitTimeout;
  const auto listed = ls.run(token);
  if (!listed || !listed->succeeded()) return answers;
  std::string input;
  for (const fs::path& f : folders) input.append((fs::path(".") / f).native()).push_back('\0');
  auto check = without_pathspec_settings(core::exec::git(worktree)).args({"check-ignore", "-z", "--stdin"});
  check.timeout = kGitTimeout;
  check.stdin = std::move(input);
  const auto checked = check.run(token);
  if (!checked || checked->timed_out || checked->stdout_truncated || (checked->code != 0 && checked->code != 1)) {
    return answers;
  }
  std::set<std::string_view> ignored;
  for (std::string_view rest = checked->stdout; !rest.empty();) {
    const auto nul = rest.find('\0');
    ignored.insert(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  std::set<std::string_view> files;
  for (std::string_view rest = listed->stdout; !rest.empty();) {
    const auto nul = rest.find('\0');
    // The last name of a cut listing may be cut too.
    if (nul == std::string_view::npos && listed->stdout_truncated) break;
    files.insert(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  for (const fs::path& f : folders) {
    const std::string& name = f.native();
    // The files below `name` sort right after it, whose "/" sorts before every other byte but NUL.
    const auto below = files.lower_bound(name + "/");
    const bool tracked = files.contains(name) || (below != files.end() && below->starts_with(name + "/"));
    // A cut listing proves what it shows, never what it left out.
    if (!tracked && listed->stdout_truncated) continue;
    answers[f] = GitAnswer{tracked, ignored.contains((fs::path(".") / f).native())};
  }
  return answers;
}

// The folders a status lists as untracked and as ignored, to look up by name.
struct StatusIndex {
  std::set<std::string, std::less<>> untracked;
  std::set<std::string, std::less<>> ignored;

  explicit StatusIndex(const core::git::inspect::StatusPaths& status) {
    for (const fs::path& p : status.untracked) untracked.insert(p.native());
    for (const fs::path& p : status.ignored) ignored.insert(p.native());
  }
};

std::optional<GitAnswer> answer_from_index(const StatusIndex& status, const fs::path& worktree, const fs::path& rel) {
  const std::string& name = rel.native();
  if (name.empty() || name.starts_with('/') || name.ends_with('/')) return std::nullopt;
  // The folder and each folder above it inside the worktree, outermost first, each with its "/".
  std::vector<std::string_view> folders;
  const std::string with_slash = name + "/";
  for (std::size_t slash = with_slash.find('/'); slash != std::string::npos; slash = with_slash.find('/', slash + 1)) {
    folders.push_back(std::string_view(with_slash).substr(0, slash + 1));
  }
  // Git never looks inside an ignored folder: all of it is ignored, nothing in it tracked.
  for (std::string_view folder : folders) {
    if (status.ignored.contains(folder)) return GitAnswer{false, true};
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!status.untracked.contains(folders[i])) continue;
    // Git lists a repository inside as one untracked folder without reading its ignore rules;
    // for a folder below it, `check-ignore` still applies the worktree's own.
    for (std::size_t j = i; j + 1 < folders.size(); ++j) {
      struct stat st {};
      if (::lstat((worktree / std::string(folders[j]) / ".git").c_str(), &st) == 0 || errno != ENOENT) {
        return std::nullopt;
      }
    }
    return GitAnswer{false, false};
  }
  return std::nullopt;
}

}  // namespace

std::map<fs::path, GitAnswer> ask_git(const fs::path& worktree, const std::vector<fs::path>& folders) {
  std::map<fs::path, GitAnswer> answers;
  const std::span<const fs::path> all(folders);
  for (std::size_t at = 0; at < all.size(); at += kMaxBatchedFolders) {
    answers.merge(ask_git_once(worktree, all.subspan(at, std::min(kMaxBatchedFolders, all.size() - at))));
  }
  return answers;
}

std::optional<GitAnswer> answer_from_status(const core::git::inspect::StatusPaths& status, const fs::path& worktree,
                                            const fs::path& rel) {
  return answer_from_index(StatusIndex(status), worktree, rel);
}

std::optional<fs::path> folder_in(const fs::path& worktree, const fs::path& folder) {
  const fs::path plain = without_trailing_separator(folder);
  if (!begins_with(plain, worktree)) return std::nullopt;
  fs::path rel = relative_to(plain, worktree);
  if (rel == ".") return std::nullopt;
  return rel;
}

void GitAnswers::learn(const fs::path& worktree, core::git::inspect::StatusPaths status) {
  // Only folders answer for folders: the files are not kept.
  auto files = [](const fs::path& p) { return !p.native().ends_with('/'); };
  std::erase_if(status.untracked, files);
  std::erase_if(status.ignored, files);
  std::lock_guard g(lock_);
  statuses_[worktree] = std::move(status);
}

void GitAnswers::expect(const fs::path& worktree, std::vector<fs::path> folders) {
  std::lock_guard g(lock_);
  expected_[worktree] = std::move(folders);
}

std::map<fs::path, GitAnswer> GitAnswers::ask(const core::DiscoveredWorktree& worktree) {
  const fs::path& root = worktree.worktree.path;
  std::optional<StatusIndex> status;
  std::optional<std::vector<fs::path>> expected;
  {
    std::lock_guard g(lock_);
    if (auto found = statuses_.find(root); found != statuses_.end()) status.emplace(found->second);
    if (auto found = expected_.find(root); found != expected_.end()) expected = found->second;
  }
  if (!expected) {
    expected.emplace();
    for (const fs::path& candidate : artifact_candidates(worktree)) {
      if (auto rel = folder_in(root, candidate)) expected->push_back(std::move(*rel));
    }
  }
  std::map<fs::path, GitAnswer> answers;
  std::vector<fs::path> folders;
  for (fs::path& rel : *expected) {
    auto known = status ? answer_from_index(*status, root, rel) : std::nullopt;
    if (known) {
      answers[rel] = *known;
    } else {
      folders.push_back(std::move(rel));
    }
  }
  // Only what the status could not tell costs git processes.
  answers.merge(ask_git(root, folders));
  return answers;
}

std::optional<GitAnswer> GitAnswers::find(const core::DiscoveredWorktree& worktree, const fs::path& rel) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard g(lock_);
    auto& slot = entries_[worktree.worktree.path];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::call_once(entry->once, [&] { entry->answers = ask(worktree); });
  const auto found = entry->answers.find(rel);
  if (found == entry->answers.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvel::safety::artifact
