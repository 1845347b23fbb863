#include "quorvel/core/git/merged.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/utf8.h>

#include "quorvel/core/exec.h"
#include "quorvel/core/text.h"
#include "quorvel/core/small_file.h"

namespace quorvel::core {

std::string_view merge_how_text(MergeHow how) {
  switch (how) {
    case MergeHow::merged:
      return "merged";
    case MergeHow::rebased:
      return "rebased";
    case MergeHow::squash_merge:
      return "squash merge";
  }
  return "merged";
}

namespace git::merged {

namespace {

constexpr std::chrono::seconds kLongTimeout{60};
constexpr std::size_t kBranchDiffCap = 16 * 1024 * 1024;
constexpr std::size_t kCandidatePatchCap = 256 * 1024 * 1024;

// Runs a command and keeps its output only when it ran, exited 0 and did not time out.
std::optional<CommandOutput> succeeded(const CommandSpec& spec, const CancellationToken& token) {
  auto out = exec::run(spec, token);
  if (!out || !out->succeeded()) return std::nullopt;
  return std::move(out).value();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Lines that hold more than white space, untrimmed.
std::vector<std::string> non_blank_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split_lines(text)) {
    if (!text::trim(line).empty()) out.emplace_back(line);
  }
  return out;
}

// Of each line, the characters before the first white space after any leading white space.
std::vector<std::string> first_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split_lines(text)) {
    const auto length = static_cast<std::int32_t>(line.size());
    std::int32_t i = 0, start = -1, end = length;
    while (i < length) {
      std::int32_t at = i;
      UChar32 c;
      U8_NEXT(line.data(), i, length, c);
      bool space = c >= 0 && text::is_unicode_space(static_cast<char32_t>(c));
      if (start < 0) {
        if (!space) start = at;
      } else if (space) {
        end = at;
        break;
      }
    }
    if (start >= 0) out.emplace_back(line.substr(start, end - start));
  }
  return out;
}

// No revision name begins with "-"; git would read such a text as an option (`--output=<file>`
// makes diff and log write a file), so it is never passed on.
bool reads_as_option(std::string_view revision) { return revision.starts_with('-'); }

std::vector<std::string> nul_list(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) out.push_back(text::lossy(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// What lstat says of `p`: 0 for a regular file, ENOENT for nothing there (a folder on the way
// that is a file included), -1 for anything else (a link, a folder, an error).
int loose_ref_kind(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ENOENT : -1;
  return S_ISREG(st.st_mode) ? 0 : -1;
}

// A ref file: one line, read whole; none when it can't be read or is longer than any ref.
std::optional<std::string> ref_file(const std::filesystem::path& p) {
  return read_small_file_at(AT_FDCWD, p.c_str(), O_NOFOLLOW, 4096);
}

// Whether `name` is a ref name in the plain form git itself writes as a symbolic ref's target:
// under refs/, of letters, digits and `._-/` only, no empty, dotted or `.lock` component.
bool plain_ref_name(std::string_view name) {
  if (!name.starts_with("refs/") || name.ends_with('/') || name.ends_with(".lock")) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '/';
    if (!ok) return false;
  }
  return name.find("//") == std::string_view::npos && name.find("/.") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && !name.ends_with('.');
}

}  // namespace

OriginHeadInFiles origin_head_in_files(const std::filesystem::path& common_dir) {
  constexpr OriginHeadInFiles kAskGit{};
  constexpr std::string_view kPrefix = "ref: ";
  struct stat st {};
  if (::lstat((common_dir / "reftable").c_str(), &st) == 0 || errno != ENOENT) return kAskGit;
  const auto head = common_dir / "refs/remotes/origin/HEAD";
  int kind = loose_ref_kind(head);
  if (kind == ENOENT) return {true, std::nullopt};
  if (kind != 0) return kAskGit;
  auto content = ref_file(head);
  if (!content) return kAskGit;
  std::string_view text = *content;
  // Not symbolic: git says so and names nothing.
  if (!text.starts_with("ref:")) return {true, std::nullopt};
  if (!text.starts_with(kPrefix) || !text.ends_with('\n')) return kAskGit;
  std::string_view target = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
  if (!plain_ref_name(target)) return kAskGit;
  // Git follows the chain to its end: a target that is itself symbolic is left to it. A target
  // with no loose file is packed (never symbolic) or not there (git names it all the same).
  const auto next = common_dir / std::string(target);
  kind = loose_ref_kind(next);
  if (kind == 0) {
    auto next_content = ref_file(next);
    if (!next_content || next_content->starts_with("ref:")) return kAskGit;
  } else if (kind != ENOENT) {
    return kAskGit;
  }
  return {true, std::string(target)};
}

std::optional<std::string> default_branch(const std::filesystem::path& repo,
                                          const std::optional<std::filesystem::path>& common_dir,
                                          const CancellationToken& token) {
  if (common_dir) {
    if (auto read = origin_head_in_files(*common_dir); read.told) return read.target;
  }
  return default_branch(repo, token);
}

std::optional<std::string> default_branch(const std::filesystem::path& repo, const CancellationToken& token) {
  auto out = succeeded(exec::git(repo).args({"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"}), token);
  if (!out) return std::nullopt;
  std::string name = text::trim(out->stdout_lossy());
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<MergeHow> merged_into(const std::filesystem::path& repo, std::string_view branch,
                                    std::string_view target, const CancellationToken& token) {
  if (reads_as_option(branch) || reads_as_option(target)) return std::nullopt;
  // Ancestry: the only command whose non-zero exit does not end the decision.
  auto ancestor = exec::run(exec::git(repo).args({"merge-base", "--is-ancestor"}).arg(branch).arg(target), token);
  if (!ancestor) return std::nullopt;
  if (ancestor->succeeded()) return MergeHow::merged;

  auto base_out = succeeded(exec::git(repo).arg("merge-base").arg(branch).arg(target), token);
  if (!base_out) return std::nullopt;
  std::string base = text::trim(base_out->stdout_lossy());
  if (base.empty()) return std::nullopt;

  // Rebased or cherry-picked: every commit of the branch has an equivalent ("-") on the target.
  auto cherry = succeeded(exec::git(repo).arg("cherry").arg(target).arg(branch).arg(base), token);
  if (!cherry) return std::nullopt;
  auto lines = non_blank_lines(cherry->stdout_lossy());
  if (!lines.empty() && std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with('-'); })) {
    return MergeHow::rebased;
  }

  auto names = succeeded(
      exec::git(repo).args({"diff", "--name-only", "-z", "--no-renames"}).arg(base).arg(branch).arg("--"), token);
  if (!names) return std::nullopt;
  auto paths = nul_list(names->stdout);
  if (paths.empty() || paths.size() > kMaxSquashPaths) return std::nullopt;

  auto diff_spec = exec::git(repo)
                       .args({"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-renames"})
                       .arg(base)
                       .arg(branch)
                       .arg("--");
  diff_spec.max_output = kBranchDiffCap;
  auto diff = succeeded(diff_spec, token);
  if (!diff || diff->stdout_truncated || diff->stdout.empty()) return std::nullopt;

  auto branch_ids = patch_ids(repo, std::move(diff->stdout), token);
  if (!branch_ids || branch_ids->empty()) return std::nullopt;

  auto candidates = squash_candidates(repo, paths, base, target, token);
  if (!candidates) return std::nullopt;
  if (std::find(candidates->begin(), candidates->end(), branch_ids->front()) != candidates->end()) {
    return MergeHow::squash_merge;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> squash_candidates(const std::filesystem::path& repo,
                                                          const std::vector<std::string>& paths,
                                                          std::string_view base, std::string_view target,
                                                          const CancellationToken& token) {
  if (reads_as_option(base) || reads_as_option(target)) return std::nullopt;
  std::string range = std::string(base) + ".." + std::string(target);
  auto log_spec = exec::git(repo).args({"log", "--no-merges", "--format=%H", "-n", "500"}).arg(range).arg("--");
  // Paths are file names, not patterns: no wildcard or pathspec magic may widen the search.
  log_spec.args(paths).env("GIT_LITERAL_PATHSPECS", "1");
  log_spec.timeout = kLongTimeout;
  auto log = succeeded(log_spec, token);
  if (!log) return std::nullopt;
  auto commits = non_blank_lines(log->stdout_lossy());
  if (commits.empty()) return std::vector<std::string>{};

  auto show_spec = exec::git(repo).args({"log", "-p", "--no-walk=unsorted", "--format=commit %H", "--no-color",
                                         "--no-ext-diff", "--no-textconv", "--no-renames"});
  show_spec.args(commits).arg("--");
  show_spec.timeout = kLongTimeout;
  show_spec.max_output = kCandidatePatchCap;
  auto patches = succeeded(show_spec, token);
  if (!patches) return std::nullopt;
  return patch_ids(repo, std::move(patches->stdout), token);
}

std::optional<std::vector<std::string>> patch_ids(const std::filesystem::path& repo, std::string patch,
                                                  const CancellationToken& token) {
  auto spec = exec::git(repo).args({"patch-id", "--stable"});
  spec.stdin = std::move(patch);
  spec.timeout = kLongTimeout;
  auto out = succeeded(spec, token);
  if (!out) return std::nullopt;
  return first_words(out->stdout_lossy());
}

}  // namespace git::merged
}  // namespace quorvel::core
