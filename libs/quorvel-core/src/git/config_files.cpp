// A repository's configuration listing from its files: git's grammar for the plain lines git
// itself writes, and the settings outside the repository from one git run.
#include "quorvel/core/git/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/exec.h"
#include "quorvel/core/small_file.h"

namespace quorvel::core::git::config_files {

namespace fs = std::filesystem;

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one configuration file's lines into a listing, refusing what it does not follow.
class FileReader {
 public:
  explicit FileReader(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    if (text_.find_first_of(std::string_view("\r\v\f\0\\", 5)) != std::string_view::npos) return std::nullopt;
    if (text_.starts_with("\xef\xbb\xbf")) return std::nullopt;
    while (!text_.empty()) {
      const std::size_t nl = text_.find('\n');
      const std::string_view line = text_.substr(0, nl);
      text_.remove_prefix(nl == std::string_view::npos ? text_.size() : nl + 1);
      if (!read_line(line)) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  bool read_line(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && is_blank(line[at])) ++at;
    line.remove_prefix(at);
    if (line.empty() || line[0] == '#' || line[0] == ';') return true;
    if (line[0] == '[') return read_header(line.substr(1));
    if (!is_alpha(line[0]) || section_.empty()) return false;
    return read_entry(line);
  }

  // `[name]` or `[name "subsection"]`, with nothing but a comment after it.
  bool read_header(std::string_view rest) {
    std::size_t at = 0;
    std::string name;
    while (at < rest.size() && is_key_char(rest[at])) name += lower(rest[at++]);
    if (name.empty() || at >= rest.size()) return false;
    std::string sub;
    bool has_sub = false;
    if (is_blank(rest[at])) {
      while (at < rest.size() && is_blank(rest[at])) ++at;
      if (at >= rest.size() || rest[at] != '"') return false;
      const std::size_t close = rest.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      sub = std::string(rest.substr(at + 1, close - at - 1));
      has_sub = true;
      at = close + 1;
    }
    if (at >= rest.size() || rest[at] != ']') return false;
    if (!only_comment(rest.substr(at + 1))) return false;
    // What an include brings in is read by git alone.
    if (name == "include" || name == "includeif") return false;
    section_ = has_sub ? name + "." + sub : name;
    return true;
  }

  static bool only_comment(std::string_view rest) {
    std::size_t at = 0;
    while (at < rest.size() && is_blank(rest[at])) ++at;
    return at == rest.size() || rest[at] == '#' || rest[at] == ';';
  }

  // `key`, `key = value`; the value runs to a comment or the line's end, blanks at its ends
  // dropped and each blank inside written as a space, as git reads it.
  bool read_entry(std::string_view line) {
    std::size_t at = 0;
    std::string key;
    while (at < line.size() && is_key_char(line[at])) key += lower(line[at++]);
    while (at < line.size() && is_blank(line[at])) ++at;
    out_ += section_;
    out_ += '.';
    out_ += key;
    if (at < line.size()) {
      if (line[at] != '=') return false;
      out_ += '\n';
      if (!append_value(line.substr(at + 1))) return false;
    }
    out_ += '\0';
    return true;
  }

  // False for a quoted value.
  bool append_value(std::string_view raw) {
    std::size_t blanks = 0;
    bool started = false;
    for (char c : raw) {
      if (c == '#' || c == ';') break;
      if (c == '"') return false;
      if (is_blank(c)) {
        if (started) ++blanks;
        continue;
      }
      out_.append(blanks, ' ');
      blanks = 0;
      started = true;
      out_ += c;
    }
    return true;
  }

  std::string_view text_;
  std::string section_;  // "name" or "name.subsection"
  std::string out_;
};

// The entries of a listing, "key\nvalue" or "key", as git printed them.
template <class Take>
void for_each_entry(std::string_view listing, Take&& take) {
  while (!listing.empty()) {
    const std::size_t nul = listing.find('\0');
    if (nul != 0) take(listing.substr(0, nul));
    if (nul == std::string_view::npos) break;
    listing.remove_prefix(nul + 1);
  }
}

std::optional<std::string> read_small(const fs::path& p, std::size_t limit) {
  return read_small_file_at(AT_FDCWD, p.c_str(), O_NOFOLLOW, limit);
}

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_hex_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether git takes `dir` as a git folder of its own: HEAD naming a branch or a commit, objects
// and refs beside it, and no `commondir` (a linked worktree's folder reads its common one).
bool whole_git_dir(const fs::path& dir) {
  auto objects = lstat_of(dir / "objects");
  auto refs = lstat_of(dir / "refs");
  if (!objects || !S_ISDIR(objects->st_mode) || !refs || !S_ISDIR(refs->st_mode)) return false;
  if (lstat_of(dir / "commondir") || errno != ENOENT) return false;
  auto head = read_small(dir / "HEAD", 4096);
  if (!head || !head->ends_with('\n')) return false;
  std::string_view h(*head);
  h.remove_suffix(1);
  return h.starts_with("ref: refs/") || is_hex_id(h);
}

// The git folder git finds for `folder`: its `.git` folder, the folder a `.git` file names with
// a plain absolute or relative "gitdir: " line, or the folder itself when it has no `.git`.
std::optional<fs::path> git_dir_of(const fs::path& folder) {
  auto dot_git = lstat_of(folder / ".git");
  if (!dot_git) {
    if (errno != ENOENT) return std::nullopt;
    return folder;
  }
  if (S_ISDIR(dot_git->st_mode)) return folder / ".git";
  if (!S_ISREG(dot_git->st_mode)) return std::nullopt;
  auto content = read_small(folder / ".git", 4096);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!content || !content->starts_with(kPrefix) || !content->ends_with('\n')) return std::nullopt;
  std::string_view target = std::string_view(*content).substr(kPrefix.size());
  target.remove_suffix(1);
  if (target.empty() || target.find_first_of("\n\r\t ") != std::string_view::npos) return std::nullopt;
  fs::path dir{std::string(target)};
  return dir.is_absolute() ? dir : folder / dir;
}

bool owned_by_us(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Whether the repository's own settings change what git reads or how it reads the repository.
bool plain_layout(std::string_view listing) {
  bool plain = true;
  bool extensions = false;
  std::optional<std::string> version;
  for_each_entry(listing, [&](std::string_view entry) {
    const std::string_view key = entry.substr(0, entry.find('\n'));
    if (key == "core.repositoryformatversion") {
      version = entry.find('\n') == std::string_view::npos ? std::string() : std::string(entry.substr(key.size() + 1));
    } else if (key.starts_with("extensions.")) {
      extensions = true;
      if (key == "extensions.worktreeconfig") plain = false;
    }
  });
  const std::string v = version.value_or("0");
  if (v != "0" && v != "1") return false;
  return plain && !(extensions && v == "0");
}

}  // namespace

std::optional<std::string> listing_of_text(std::string_view text) { return FileReader(text).run(); }

Result<Outside> read_outside(const CancellationToken& token) {
  auto listed = exec::run(exec::git("/").args({"config", "--list", "-z", "--show-scope"}), token);
  if (!listed) return std::move(listed).error();
  Outside outside;
  if (!listed->succeeded() || listed->stdout_truncated) {
    outside.plain = false;
    return outside;
  }
  // "scope\0key\nvalue\0" each; the repository's own scopes are no one's here.
  std::string_view rest = listed->stdout;
  while (!rest.empty()) {
    const std::size_t scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) {
      outside.plain = false;
      break;
    }
    const std::string_view scope = rest.substr(0, scope_end);
    rest.remove_prefix(scope_end + 1);
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (entry.starts_with("includeif.")) outside.plain = false;
    std::string* to = nullptr;
    if (scope == "system" || scope == "global") {
      to = &outside.before;
    } else if (scope == "command") {
      to = &outside.after;
    } else if (scope != "local" && scope != "worktree") {
      outside.plain = false;
    }
    if (to) {
      to->append(entry);
      to->push_back('\0');
    }
  }
  return outside;
}

std::optional<std::string> listing(const fs::path& folder, const Outside& outside) {
  if (!outside.plain) return std::nullopt;
  auto dir = git_dir_of(folder);
  if (!dir || !whole_git_dir(*dir)) return std::nullopt;
  // Git refuses a repository another user owns unless told it is safe: its own answer counts.
  if (!owned_by_us(folder) || !owned_by_us(*dir)) return std::nullopt;
  if (auto file = lstat_of(folder / ".git"); file && file->st_uid != ::geteuid()) return std::nullopt;
  auto text = read_small(*dir / "config", 1u << 20);
  if (!text) return std::nullopt;
  auto own = listing_of_text(*text);
  if (!own || !plain_layout(*own)) return std::nullopt;
  return outside.before + *own + outside.after;
}

}  // namespace quorvel::core::git::config_files
