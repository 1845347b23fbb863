// The dispatch of `VersionUse::status`, the name readers and the folds over sibling names.

#include "quorvel/devices/version_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/version_editor.h"
#include "text_checks.h"
#include "version_rules.h"

namespace quorvel::devices {

namespace fs = std::filesystem;

namespace {

using text_checks::is_digit;
// ASCII letters only, so ide_version refuses a product name holding any other letter.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the code point at `at` is white space; `next` is set past it. Invalid UTF-8 counts as
// one byte that is not white space.
bool next_is_space(std::string_view text, std::size_t at, std::size_t& next) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // Anything else, such as a stray continuation byte, gives 0.
  std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // Moving on by one byte after invalid input keeps the caller's scan going forward and lets it
  // pick up again at the next valid character.
  if (length == 0 || at + length > text.size() || !core::text::is_valid_utf8(text.substr(at, length))) {
    next = at + 1;
    return false;
  }
  // The shift masks off the length bits: 0x1F, 0x0F and 0x07 for 2, 3 and 4 bytes. For C2 A0, 0xC2
  // & 0x1F is 2, and (2 << 6) | 0x20 is 0xA0, the no-break space.
  char32_t c = length == 1 ? b : b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  next = at + length;
  return core::text::is_unicode_space(c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pieces of the rules.

namespace version_rules {

bool within(std::int64_t now_ms, std::optional<std::int64_t> time, std::int64_t window_ms) {
  if (!time) return false;
  // In 128 bits: no clock value can overflow the difference.
  return static_cast<__int128>(now_ms) - *time < window_ms;
}


bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test keeps the subtraction from wrapping when the suffix is longer than the text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// VersionUse::status calls this before any rule, so a rule that receives a name gets one that is
// valid UTF-8 and neither "." nor "..".
std::optional<std::string> folder_name(const fs::path& path) {
  const std::vector<std::string> parts = core::path::components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (parts.size() == 1 && path.is_absolute()) return std::nullopt;  // the root alone
  if (last == "." || last == ".." || !core::text::is_valid_utf8(last)) return std::nullopt;
  return last;
}

fs::path parent_of(const fs::path& path) {
  const std::vector<std::string> parts = core::path::components(path);
  fs::path parent;
  // Written as i + 1 < size so that an empty list doesn't wrap. A path of one component leaves
  // parent empty, which sibling_names turns into ".".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent;
}

// Keeps the listing error, because a rule that took a failed listing for "no siblings" would
// misjudge which version is the newest.
core::Result<std::vector<std::string>> sibling_names(const fs::path& path) {
  const fs::path parent = parent_of(path);
  return listed_subfolder_names(parent.empty() ? fs::path(".") : parent, Hidden::skip);
}

VersionStatus siblings_unknown(const core::Error& error) {
  return VersionStatus::unknown("the other installed versions can't be listed (" + error.message() + ")");
}

// Drops the error, so it suits only callers for which a folder that can't be listed may count as
// empty.
std::vector<std::string> subfolder_names(const fs::path& folder, Hidden hidden) {
  auto listed = listed_subfolder_names(folder, hidden);
  return listed ? std::move(listed).value() : std::vector<std::string>{};
}

core::Result<std::vector<std::string>> listed_subfolder_names(const fs::path& folder, Hidden hidden) {
  std::vector<std::string> out;
  // c_str() would end at an embedded NUL and open a different, shorter path, so such a path is
  // refused first.
  if (folder.native().find('\0') != std::string::npos) return core::Error::io(folder, EINVAL);
  // O_DIRECTORY makes the open fail on anything but a folder, and O_NONBLOCK keeps it from waiting
  // on a special file such as a FIFO.
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return core::Error::io(folder, errno);
  const int dir_fd = fd.get();
  // fdopendir takes over the descriptor only when it succeeds. On failure fd still owns and closes
  // it, so release must come after the null test.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd), &::closedir);
  if (!dir) return core::Error::io(folder, errno);
  fd.release();  // the stream owns it now
  while (const struct dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !core::text::is_valid_utf8(name)) continue;
    if (hidden == Hidden::skip && name.front() == '.') continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems don't report the type in the entry. AT_SYMLINK_NOFOLLOW then gives a link
    // the same answer as d_type would: not a folder. dir_fd is still open here, held by the
    // stream.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    // name points into the entry, which the next readdir may overwrite, so the text is copied now.
    if (is_dir) out.emplace_back(name);
  }
  return out;
}

VersionStatus missing_rule() { return VersionStatus::unknown("Quorvel has no rule for this kind of folder yet"); }

}  // namespace version_rules

// ---------------------------------------------------------------------------------------------
// The dispatch.

VersionStatus VersionUse::status(VersionKind kind, runtimes::VersionManager manager,
                                 const fs::path& path) const {
  // The name is read first for every kind, so a folder with an unreadable name is unknown even
  // under a rule that takes only the path.
  const std::optional<std::string> name = version_rules::folder_name(path);
  if (!name) return VersionStatus::unknown("its name can't be read");
  using Rule = VersionKind::Rule;
  // Each case returns and there is no default, so a rule without a case ends at missing_rule,
  // which answers unknown.
  switch (kind.rule()) {
    case Rule::runtime:
      return runtimes.status(kind.runtime(), manager, path);
    // Both kinds of folder are named by the bare version, so the name goes to gradle_status as it
    // is; distributions need theirs unwrapped first.
    case Rule::gradle_version:
    case Rule::gradle_daemon_logs:
      return gradle_status(*name);
    case Rule::gradle_distribution:
      return version_rules::gradle_distribution(*this, *name);
    case Rule::android_ndk:
    case Rule::android_build_tools:
    case Rule::android_platform:
      // The rule is passed on because android_sdk picks its labels and its version set by it.
      return version_rules::android_sdk(*this, kind.rule(), path, *name);
    case Rule::android_system_image:
      return version_rules::android_system_image(*this, path);
    case Rule::device_support:
      return version_rules::device_support(*this, path, *name);
    case Rule::ide_settings:
      return version_rules::ide_settings(*this, path, *name);
    case Rule::editor_cached_data:
      return version_rules::editor_cached_data(*this, path, *name);
    case Rule::workspace_storage:
      return versions::workspace_storage_status(*this, path);
    case Rule::editor_extension:
      return versions::editor_extension_status(path);
    case Rule::versioned_engine:
      return version_rules::versioned_engine(*this, path, *name);
    case Rule::xcode_archive:
      return version_rules::xcode_archive(*this, path);
    case Rule::agent_plugin_version:
      return versions::plugin_version_status(*this, path);
    case Rule::agent_temp_folder:
      return versions::agent_temp_folder_status(*this, path);
    case Rule::agent_vm:
      return versions::agent_vm_status(*this, path);
  }
  return version_rules::missing_rule();
}

// ---------------------------------------------------------------------------------------------
// Name readers.

std::optional<std::string> newest(const std::vector<std::string>& names) {
  std::optional<std::string> best;
  VersionKey best_key;
  for (const std::string& name : names) {
    VersionKey key = version_key(name);
    // With >= the last of several names with equal keys wins, so the result depends on listing
    // order in that case. No names give none.
    if (!best || key >= best_key) {
      best = name;
      best_key = std::move(key);
    }
  }
  return best;
}

// Splits at the last "-": "my-tool-1.2.3" is family "my-tool" with version 1.2.3.
std::optional<FamilyVersion> family_version(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  // A dash in front would leave the family empty, so it counts as no match.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view rest = name.substr(dash + 1);
  // The version must hold a "." and otherwise only digits: "tool-12" and "tool-1.2b" are both
  // refused.
  if (rest.find('.') == std::string_view::npos) return std::nullopt;
  for (char c : rest)
    if (c != '.' && !is_digit(c)) return std::nullopt;
  return FamilyVersion{std::string(name.substr(0, dash)), version_key(rest)};
}

// Reads letters followed directly by a year-based version: "IntelliJIdea2024.1" is family
// "IntelliJIdea" with version 2024.1.
std::optional<FamilyVersion> ide_version(std::string_view name) {
  std::size_t first_digit = 0;
  while (first_digit < name.size() && !is_digit(name[first_digit])) {
    if (!is_letter(name[first_digit])) return std::nullopt;
    ++first_digit;
  }
  // Refuses a name without letters in front and one without digits at the end.
  if (first_digit == 0 || first_digit == name.size()) return std::nullopt;
  const std::string_view rest = name.substr(first_digit);
  for (char c : rest)
    if (c != '.' && !is_digit(c)) return std::nullopt;
  // The part before the first "." must have four characters: "Idea2024.1" and "Idea2024" pass,
  // "Idea12.3" doesn't.
  if (rest.substr(0, rest.find('.')).size() != 4) return std::nullopt;
  return FamilyVersion{std::string(name.substr(0, first_digit)), version_key(rest)};
}

std::optional<VersionKey> device_support_version(std::string_view name) {
  // Words are separated by Unicode white space; the name is valid UTF-8 when it gets here, and
  // anything else only splits at ASCII white space.
  std::size_t i = 0;
  std::size_t word_start = 0;
  // The two optionals give three answers: outer none means this word is not the version and the
  // scan goes on, inner none means stop without a version, and a key is the result.
  auto decide = [&](std::string_view word) -> std::optional<std::optional<VersionKey>> {
    // In "iPhone15,2 17.2 (21C62)" the first word starts with a letter, so "17.2" is the one
    // taken.
    if (word.empty() || !is_digit(word.front()) || word.find('.') == std::string_view::npos) return std::nullopt;
    VersionKey key = version_key(word);
    if (key.size() < 2) return std::optional<VersionKey>();
    return std::optional<VersionKey>(std::move(key));
  };
  // The scan runs one step past the end so that the last word is closed like the others.
  // next_is_space is not called there, because it reads text[at].
  while (i <= name.size()) {
    std::size_t next = i + 1;
    bool space = i == name.size();
    if (!space) space = next_is_space(name, i, next);
    if (space) {
      if (auto decided = decide(name.substr(word_start, i - word_start))) return *decided;
      // next lies past the whole space character, which may take several bytes. Spaces in a row
      // give empty words, which decide refuses.
      word_start = next;
    }
    i = next;
  }
  return std::nullopt;
}

std::optional<std::string> distribution_version(std::string_view name) {
  using version_rules::ends_with;
  using version_rules::starts_with;
  constexpr std::string_view prefix = "gradle-";
  if (!starts_with(name, prefix) || !(ends_with(name, "-bin") || ends_with(name, "-all"))) return std::nullopt;
  // The prefix and the ending can share a dash: "gradle-bin" passes both tests above with 10
  // characters. More than 7 + 4 = 11 are needed for a version to stand between them.
  if (name.size() <= prefix.size() + 4) return std::nullopt;
  // "gradle-8.5-bin" has 14 characters, so 14 - 7 - 4 = 3 are taken from position 7: "8.5".
  return std::string(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

// Returns the subfolder names unfiltered, hidden ones included; callers must pick out the versions
// themselves.
std::vector<std::string> gradle_versions(const fs::path& folder) {
  return version_rules::subfolder_names(folder, version_rules::Hidden::keep);
}

// ---------------------------------------------------------------------------------------------
// Folds.

namespace versions {

// start is both the version to beat and the result when no sibling of the family reaches it, so
// callers pass a version known to be present.
VersionKey newest_of_family(const std::vector<std::string>& siblings, std::string_view family, VersionKey start) {
  for (const std::string& name : siblings) {
    std::optional<FamilyVersion> read = family_version(name);
    if (read && read->family == family && read->version >= start) start = std::move(read->version);
  }
  return start;
}

std::optional<LastUsed> used_last(const std::vector<std::string>& siblings, const fs::path& folder,
                                  std::optional<LastUsed> start) {
  const fs::path parent = version_rules::parent_of(folder);
  for (const std::string& name : siblings) {
    // The siblings are bare names, so each is joined to the parent of folder before its time is
    // read.
    const std::optional<std::int64_t> time = last_use(parent / name, 1);
    // A sibling without a time can't win; if none has one, start comes back as it was given.
    if (!time) continue;
    // On equal times the greater name wins, which makes the result independent of listing order.
    if (!start || *time > start->time_ms || (*time == start->time_ms && name >= start->name)) {
      start = LastUsed{*time, name};
    }
  }
  return start;
}

// Adds the full folder name to what ide_version reads, so that ide_settings can name the newer
// folder in its note.
std::optional<IdeFolder> ide_folder(std::string_view name) {
  std::optional<FamilyVersion> read = ide_version(name);
  if (!read) return std::nullopt;
  return IdeFolder{std::move(read->family), std::move(read->version), std::string(name)};
}

std::optional<IdeFolder> newer_ide_version(const std::vector<std::string>& siblings, std::string_view product,
                                           const VersionKey& version, std::optional<IdeFolder> start) {
  for (const std::string& name : siblings) {
    std::optional<IdeFolder> candidate = ide_folder(name);
    // Skipping equal versions also leaves out the folder being judged, which is in the list
    // itself. From 2023.2, 2023.3 and 2024.1 with version 2023.3, only 2024.1 remains.
    if (!candidate || candidate->product != product || candidate->version <= version) continue;
    // The first of equal versions stays: the note names the first in listing order.
    if (!start || candidate->version > start->version) start = std::move(candidate);
  }
  return start;
}

std::optional<std::string> installed_version_name(std::string_view name) {
  if (!core::text::is_valid_utf8(name)) return std::nullopt;
  // "2.1.0_1" gives "2.1.0". Without a "_", find gives npos and the whole name is kept.
  return std::string(name.substr(0, name.find('_')));
}

}  // namespace versions

}  // namespace quorvel::devices
