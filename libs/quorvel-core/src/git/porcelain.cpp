/*
 * Turns git's NUL-separated status and worktree listings, and the text of a `gitdir:` file, into
 * records. Both listing parsers cut their input with one splitter and then choose by the start of
 * each field: status entries by their first byte, worktree lines by their key. Status header lines
 * go on to helpers that fill the same summary. Unknown or malformed listing fields are passed over
 * without an error, while a `gitdir:` file that names no path gives none. No state outlives a
 * call.
 */
#include "quorvel/core/git/porcelain.h"

#include <charconv>

#include "quorvel/core/text.h"

namespace quorvel::core::git::porcelain {

namespace {

// Splits at every NUL; a last field without its NUL still counts.
std::vector<std::string_view> nul_fields(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    // Empty fields are kept: "a\0\0b" gives "a", "" and "b". The worktree parser needs them, as an
    // empty field ends a record. The views point into `bytes`, which must outlive them.
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The whole text must be a number that fits: "", "12x", "+3" and "4294967296" all give none.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// For "+2 -1" this sets ahead to 2 and behind to 1. The sign alone decides which, so the order of
// the parts is free.
void read_ahead_behind(StatusSummary& s, std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(' ', start);
    if (end == std::string_view::npos) end = value.size();
    auto part = value.substr(start, end - start);
    if (part.starts_with('+')) s.ahead = read_u32(part.substr(1));
    if (part.starts_with('-')) s.behind = read_u32(part.substr(1));
    start = end + 1;
  }
}

void read_header(StatusSummary& s, std::string_view field) {
  // The views below point into this local string, so whatever is kept in `s` has to be copied.
  std::string line = text::lossy(field);
  std::string_view rest(line);
  auto first = rest.find(' ');
  if (first == std::string_view::npos) return;  // no key
  // From "# branch.ab +2 -1" this leaves key "branch.ab" and value "+2 -1"; blanks after the
  // second one stay in the value.
  rest.remove_prefix(first + 1);
  auto second = rest.find(' ');
  std::string_view key = rest.substr(0, second);
  std::string_view value = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  if (key.empty()) return;
  if (key == "branch.oid") {
    if (value != "(initial)") s.branch_oid = std::string(value);
  } else if (key == "branch.head") {
    if (value != "(detached)") s.branch_head = std::string(value);
  } else if (key == "branch.upstream") {
    s.upstream = std::string(value);
  } else if (key == "branch.ab") {
    read_ahead_behind(s, value);
  } else if (key == "stash") {
    s.stashes = read_u32(value).value_or(0);
  }
}

std::filesystem::path path_from(std::string_view field) {
  // Drops the mark and its blank, so "? a b" names "a b". The bytes are kept as they are, not
  // passed through text::lossy, so the path still matches the one on disk.
  return std::filesystem::path(std::string(field.size() > 2 ? field.substr(2) : std::string_view()));
}

}  // namespace

StatusSummary parse_status_v2(std::string_view output) {
  StatusSummary s;
  auto fields = nul_fields(output);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    if (f.empty()) continue;
    switch (f[0]) {
      case '1':
      case '2':
        if (f.size() > 3) {
          // The two state letters count separately, "." meaning no change: "1 M." adds to staged,
          // "1 .M" to modified and "1 MM" to both.
          if (f[2] != '.') ++s.staged;
          if (f[3] != '.') ++s.modified;
        }
        if (f[0] == '2') {
          // The rename's source path follows as a field of its own; it is not an entry.
          ++i;
          while (i < fields.size() && fields[i].empty()) ++i;
        }
        break;
      case 'u':
        ++s.conflicted;
        break;
      case '?':
        s.untracked.push_back(path_from(f));
        break;
      case '!':
        s.ignored.push_back(path_from(f));
        break;
      case '#':
        read_header(s, f);
        break;
      default:
        break;
    }
  }
  return s;
}

std::vector<WorktreeRecord> parse_worktree_list(std::string_view output) {
  std::vector<WorktreeRecord> out;
  WorktreeRecord current;
  bool have_current = false;
  auto finish = [&] {
    if (have_current) out.push_back(std::move(current));
    // Clearing the flag keeps a moved-out record from being pushed again when an empty field is
    // followed by the next "worktree" or by the end.
    have_current = false;
  };
  for (std::string_view f : nul_fields(output)) {
    if (f.empty()) {
      finish();
      continue;
    }
    auto space = f.find(' ');
    std::string_view key = f.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : f.substr(space + 1);
    if (key == "worktree") {
      finish();
      current = WorktreeRecord{};
      current.path = std::filesystem::path(std::string(value));
      have_current = true;
      continue;
    }
    // Attributes before the first "worktree", or after an empty field has closed a record, belong
    // to nothing and are dropped.
    if (!have_current) continue;
    if (key == "HEAD") {
      current.head = text::lossy(value);
    } else if (key == "branch") {
      current.branch = text::lossy(value);
    } else if (key == "locked") {
      current.locked = text::lossy(value);
    } else if (key == "prunable") {
      current.prunable = text::lossy(value);
    } else if (key == "detached") {
      current.detached = true;
    } else if (key == "bare") {
      current.bare = true;
    }
  }
  // The last record may end without an empty field after it.
  finish();
  return out;
}

std::optional<std::filesystem::path> parse_gitdir_file(std::string_view content,
                                                       const std::filesystem::path& base) {
  // Git writes the path raw and ends the file with one line feed; a line feed before that one is
  // part of the path (a folder name may hold one).
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.ends_with('\r')) content.remove_suffix(1);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!content.starts_with(kPrefix)) return std::nullopt;
  content.remove_prefix(kPrefix.size());
  // Only the blanks that separate the path from the prefix go at the front, so a file whose
  // first line names nothing never reads a later line as its path.
  auto first = content.find_first_not_of(" \t\f\r");
  if (first == std::string_view::npos) return std::nullopt;
  content.remove_prefix(first);
  constexpr std::string_view kAsciiSpace = " \t\n\f\r";
  auto last = content.find_last_not_of(kAsciiSpace);
  // A line feed is not among the blanks skipped above, so "gitdir: \nfoo" has one in front here
  // and gives none instead of "foo".
  if (last == std::string_view::npos || content.front() == '\n') return std::nullopt;
  content = content.substr(0, last + 1);
  std::filesystem::path target{std::string(content)};
  if (target.is_absolute()) return target;
  // The join is purely textual: a ".." in the target stays in the result.
  return base / target;
}

}  // namespace quorvel::core::git::porcelain
