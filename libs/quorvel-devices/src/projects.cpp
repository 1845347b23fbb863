/*
 * Builds an index from app ids to the project folders they come from, and answers lookups against
 * it. Index::read stores the repositories first, then walks each one depth first, handing every
 * project file it knows by name to a reader that pulls ids out of the text, and last adds the
 * bundle ids of apps built for a simulator with their workspace paths. Index::find tries ids named
 * in project files before built apps, then ever shorter prefixes of the id. Readers may return
 * rough candidates, because the walk keeps only those that looks_like_id accepts.
 */
#include "quorvel/devices/projects.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/ios_apps.h"

namespace quorvel::devices::projects {

namespace fs = std::filesystem;

namespace {

// ---- text helpers ----

bool is_ascii_alnum(char c) {
  // Spelled out instead of using isalnum, so the answer depends neither on the locale nor on the
  // sign of char.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the white-space code point at `i`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  // The lead byte gives the length. A continuation byte (0x80 to 0xbf) gives 0, so an index in the
  // middle of a code point is never taken for white space.
  std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07 for four.
  // The bytes C2 A0 give 2, then (2 << 6) | 0x20, which is 0xA0.
  char32_t cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  return core::text::is_unicode_space(cp) ? len : 0;
}

// Returns the size of the text when only white space is left, so callers check the bound before
// they read the character there.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string trimmed(std::string_view s) {
  // Most lines are plain ASCII at both ends; the core's trim handles the rest.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!s.empty() && (!plain(s.front()) || !plain(s.back()))) return core::text::trim(s);
  std::size_t b = 0, e = s.size();
  while (b < e && space_at(s, b)) ++b;
  while (e > b && space_at(s, e - 1)) --e;
  return std::string(s.substr(b, e - b));
}

// Calls `fn` with every line of `text`, without its line feed.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // A text that ends in a line feed gives no extra empty line, and an empty text gives no call
      // at all; empty lines in between are passed on. A carriage return stays on the line.
      if (start < text.size()) fn(text.substr(start));
      break;
    }
    fn(text.substr(start, end - start));
    start = end + 1;
  }
}

// Takes off every double quote at either end, paired or not; single quotes stay.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// The quoted value of a Gradle line for `key`, when the line sets it.
std::optional<std::string> gradle_value(std::string_view line, std::string_view key) {
  // A cheap search first, since most lines don't hold the key and trimming makes a copy.
  if (line.find(key) == std::string_view::npos) return std::nullopt;
  const std::string t = trimmed(line);
  if (!t.starts_with(key)) return std::nullopt;
  std::size_t i = key.size();
  // Keeps a key from matching a longer one: a line that sets applicationIdSuffix also starts with
  // applicationId, but the "S" after it turns it away.
  if (i < t.size() && is_ascii_alnum(t[i])) return std::nullopt;
  // The equals sign is optional, so both applicationId "com.example.app" and applicationId =
  // "com.example.app" give com.example.app.
  i = skip_space(t, i);
  while (i < t.size() && t[i] == '=') ++i;
  i = skip_space(t, i);
  // A value that isn't a quoted literal, such as a variable or a call, can't be resolved from one
  // line and is no value.
  if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return std::nullopt;
  const std::size_t close = t.find(t[i], i + 1);
  if (close == std::string::npos) return std::nullopt;
  return t.substr(i + 1, close - i - 1);
}

// ---- paths ----

// The path's components below its root, empty ones (a trailing separator) left out.
std::vector<fs::path> parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p.relative_path()) {
    // The path "/a/b/" iterates as a, b and an empty component; dropping the last makes it equal
    // to "/a/b".
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The components of `path` below `root` when it lies in it, compared component by component.
std::optional<std::vector<fs::path>> below(const fs::path& path, const fs::path& root) {
  // An absolute path is never below a relative one. Nothing is normalised here: links and ".." are
  // compared as they are written.
  if (path.root_path() != root.root_path()) return std::nullopt;
  std::vector<fs::path> p = parts(path), r = parts(root);
  // The size test has to come first, because std::equal reads as many components from p as r has.
  // Whole components are compared, so /w/ab isn't below /w/a.
  if (r.size() > p.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return std::vector<fs::path>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

// Unlike a plain path comparison, this ignores a trailing separator.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto rest = below(a, b);
  return rest && rest->empty();
}

std::optional<fs::path> parent_of(const fs::path& p) {
  // A root or an empty path has nothing above it.
  if (parts(p).empty()) return std::nullopt;
  // With a trailing separator the file name is empty and parent_path only drops the separator. So
  // "/a/b/" is first cut to "/a/b", and its parent is then "/a".
  const fs::path whole = p.filename().empty() ? p.parent_path() : p;
  return whole.parent_path();
}

// Follows links, so a link whose target is gone counts as not there.
bool metadata_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// ---- the repository walk ----

using Reader = std::vector<std::string> (*)(std::string_view);

std::vector<std::string> tauri_conf(std::string_view text) { return desktop_conf(text); }

// The reader for a file name, first match wins; none for a name the index does not read.
Reader reader_for(std::string_view name) {
  // The order of the tests matters: exact names are settled before the looser prefix and suffix
  // tests below them.
  const std::string framework_conf = std::string(kDesktopFramework) + ".conf.json";
  const std::string framework_dot = std::string(kDesktopFramework) + ".";
  if (name == "app.json") return expo_app_json;
  if (name == "build.gradle" || name == "build.gradle.kts") return gradle;
  if (name == "project.pbxproj") return pbxproj;
  if (name == framework_conf) return tauri_conf;
  if (name == "AndroidManifest.xml") return manifest;
  if (name == "capacitor.config.json") return quoted_after_app_id;
  // These are usually program code and not plain data, so every quoted string that looks like an
  // id is taken.
  if (name.starts_with("app.config.")) return quoted_ids;
  if (name.size() >= 17 && name.starts_with("capacitor.config.")) return quoted_after_app_id;
  // Takes names with something between the framework's name and the ending, such as a
  // ".macos.conf.json" variant; the plain name was matched above.
  if (name.starts_with(framework_dot) && name.size() >= 10 && name.ends_with(".conf.json")) return tauri_conf;
  if (name.size() >= 9 && name.ends_with(".xcconfig")) return xcconfig;
  return nullptr;
}

// Compared by whole name and case, so "builds" is walked while "build" isn't. The walk asks this
// only for folders below the repository, so a repository that itself has one of these names is
// still read.
bool pruned(std::string_view name) {
  static constexpr std::string_view kPruned[] = {"Pods", "dist", "build", "target", "vendor", "DerivedData",
                                                 "node_modules"};
  return name.starts_with('.') || std::find(std::begin(kPruned), std::end(kPruned), name) != std::end(kPruned);
}

// What reading a project file gave: its text, nothing to read (not a regular file, or too
// large), or the reason it could not be read.
struct FileText {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

bool is_small_regular(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxProjectFileBytes;
}

// Reads the entry `name` of the open folder, links followed. What the entry leads to is looked
// at before it is opened, so a FIFO or a device behind a link (whose open alone may act, as a
// terminal's or a tape's does) is skipped unopened; only a regular file of at most
// kMaxProjectFileBytes is opened, without blocking, and checked again once open (it may have
// been swapped meanwhile). Never more than that is read, so a file that grows is skipped too.
FileText read_project_file(int dir_fd, const char* name) {
  struct stat st {};
  // The flag 0 makes fstatat follow links, unlike the walk's own look at the entry. A link to a
  // missing file fails here and is reported as an error, not skipped.
  if (::fstatat(dir_fd, name, &st, 0) != 0) return {std::nullopt, core::os_error_text(errno)};
  if (!is_small_regular(st)) return {};
  core::Fd fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return {std::nullopt, core::os_error_text(errno)};
  // Overwrites the first result: from here on the size and type are those of the file that is
  // really open.
  if (::fstat(fd.get(), &st) != 0) return {std::nullopt, core::os_error_text(errno)};
  if (!is_small_regular(st)) return {};
  std::string content;
  // The spare byte lets the end of the file be seen without growing the buffer. For a file of 100
  // bytes the first read can fill 100 of 101, and the second asks for 1 and gets 0.
  content.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) {
      // The buffer may reach one byte over the limit and no more. Filling that last byte proves
      // that the file is too large, without reading the rest of it.
      if (used > kMaxProjectFileBytes) return {};
      content.resize(std::min<std::size_t>(content.size() * 2 + 1, kMaxProjectFileBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, core::os_error_text(errno)};
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxProjectFileBytes) return {};
  content.resize(used);
  // Text that isn't UTF-8 is reported as an error, whereas a file that is too large or not regular
  // is passed over silently.
  if (!core::text::is_valid_utf8(content)) return {std::nullopt, std::string(core::kInvalidUtf8Text)};
  return {std::move(content), std::nullopt};
}

// One repository's depth-first walk, adding the ids its project files name to the index.
class RepoWalk {
 public:
  // Both references are kept, not copied, so the index and the repository path must outlive the
  // walk. The path is an element of the index's own repos list, which must not change while the
  // walk runs.
  RepoWalk(Index& index, const fs::path& repo) : index_(index), repo_(repo) {}

  void run() {
    stack_.emplace_back(repo_, 0);
    while (!stack_.empty()) {
      // The pair is moved out before it is popped, because list pushes subfolders onto the same
      // stack and would otherwise disturb the folder it is working on.
      auto [folder, depth] = std::move(stack_.back());
      stack_.pop_back();
      list(folder, depth);
    }
  }

 private:
  void list(const fs::path& folder, int depth) {
    // Below the repository folder, only real folders were pushed: refuse one swapped for a link.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0);
    const int fd = ::open(folder.c_str(), flags);
    // A folder that can't be opened is left out without an issue; only project files that can't be
    // read are reported.
    if (fd < 0) return;
    // From here on the stream owns the descriptor and closedir closes it. Only when fdopendir
    // fails does it have to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Entries are looked up through the open folder's descriptor, so they are found in the
      // folder being listed even if its path is renamed meanwhile.
      entry(::dirfd(dir), folder, e->d_name, e->d_type, depth);
    }
    ::closedir(dir);
  }

  void entry(int dir_fd, const fs::path& folder, const char* name_c, unsigned char type, int depth) {
    const std::string_view name = name_c;
    // Skips the whole subtree when the entry is a folder, so the paths built below the repository
    // only gain valid names.
    if (!core::text::is_valid_utf8(name)) return;
    struct stat st {};
    bool have_stat = false;
    // Some file systems don't report a type with the listing, so the entry is looked at without
    // following links. Everything but a folder is then treated as a file; read_project_file does
    // the exact check.
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir_fd, name_c, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      // Folders at kMaxDepth are still listed, but nothing below them is. A link to a folder
      // doesn't get here, which also keeps the walk out of link cycles.
      if (depth < kMaxDepth && !pruned(name)) stack_.emplace_back(folder / name, depth + 1);
      return;
    }
    const Reader reader = reader_for(name);
    if (!reader) return;
    // The entry's own size (a link's, not its target's) rules out large files before opening.
    if (!have_stat) have_stat = ::fstatat(dir_fd, name_c, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (have_stat && static_cast<std::uint64_t>(st.st_size) > kMaxProjectFileBytes) return;
    const fs::path path = folder / name;
    FileText file = read_project_file(dir_fd, name_c);
    if (file.error) {
      index_.issues.push_back(core::text::display(path) + ": " + *file.error);
      return;
    }
    if (!file.text) return;
    for (std::string& id : reader(*file.text)) {
      // Drops what a reader can't resolve or took by mistake, such as an empty value, a single
      // word or text with a placeholder in it.
      if (!looks_like_id(id)) continue;
      auto& pairs = index_.ids[std::move(id)];
      // Each repository is kept once per id, with the first file that named it. Repositories are
      // walked in list order, so the front pair belongs to the earliest one in the list.
      const bool known = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return same_folder(p.first, repo_); });
      if (!known) pairs.emplace_back(repo_, path);
    }
  }

  Index& index_;
  const fs::path& repo_;
  std::vector<std::pair<fs::path, int>> stack_;
};

// The entries of a folder (links followed for the folder itself) in byte order, so that the
// first build of a bundle id does not depend on the listing order; empty when it can't be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An error partway ends the loop but keeps the entries read up to then.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Bundle ids of the apps Xcode built for a simulator, each with its workspace path.
void read_builds(Index& index, const fs::path& home) {
  for (const fs::path& project : entries_of(home / "Library/Developer/Xcode/DerivedData")) {
    const auto info = ios::DerivedDataInfo::read(project / "info.plist");
    if (!info) continue;
    for (const fs::path& products : entries_of(project / "Build/Products")) {
      const std::string name = core::text::lossy(products.filename().native());
      // A folder such as Debug-iphonesimulator passes and Debug-iphoneos doesn't, so builds for
      // real devices are left out.
      if (name.size() <= 8 || !name.ends_with("simulator")) continue;
      for (const fs::path& app : entries_of(products)) {
        if (app.extension() != ".app") continue;
        const auto built = ios::BuiltAppInfo::read(app / "Info.plist");
        // try_emplace keeps the first workspace found for a bundle id. As the entries are sorted,
        // that is the one from the project folder first in byte order.
        if (built) index.builds.try_emplace(built->bundle_identifier, info->workspace_path);
      }
    }
  }
}

}  // namespace

// Accepts two or more parts joined by dots, each of ASCII letters, digits, "-" or "_", the first
// starting with a letter. So com.example.app passes, while app (one part), 1.2.3 (starts with a
// digit), com..app and com.app. (an empty part) don't.
bool looks_like_id(std::string_view text) {
  std::size_t parts_seen = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    if (parts_seen == 0 && !((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'))) return false;
    for (char c : part) {
      if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    ++parts_seen;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts_seen >= 2;
}

// ---- readers ----

std::vector<std::string> expo_app_json(std::string_view text) {
  const core::Json doc = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Broken JSON gives no ids and no issue.
  if (doc.is_discarded()) return {};
  // The settings sit under "expo" or at the top level. The reference points into doc, which lives
  // until the function returns.
  const core::Json& config = doc.is_object() && doc.contains("expo") ? doc["expo"] : doc;
  std::vector<std::string> out;
  const auto take = [&](const char* platform, const char* key) {
    if (!config.is_object()) return;
    const auto p = config.find(platform);
    if (p == config.end() || !p->is_object()) return;
    const auto v = p->find(key);
    if (v != p->end() && v->is_string()) out.push_back(v->get<std::string>());
  };
  take("ios", "bundleIdentifier");
  take("android", "package");
  return out;
}

std::vector<std::string> gradle(std::string_view text) {
  std::vector<std::string> ids, suffixes;
  for_each_line(text, [&](std::string_view line) {
    if (auto v = gradle_value(line, "applicationId")) ids.push_back(std::move(*v));
    if (auto v = gradle_value(line, "applicationIdSuffix")) suffixes.push_back(std::move(*v));
  });
  // A line reader can't tell which suffix belongs to which id, so every pair is offered besides
  // the plain ids. The id com.example.app with the suffix .debug gives com.example.app.debug.
  std::vector<std::string> out = ids;
  for (const std::string& id : ids) {
    for (const std::string& suffix : suffixes) {
      // The leading dots are cut so that "debug" and ".debug" give the same id. A suffix with
      // nothing else in it leaves an id ending in a dot, which looks_like_id refuses.
      const std::size_t first = suffix.find_first_not_of('.');
      out.push_back(id + "." + (first == std::string::npos ? std::string() : suffix.substr(first)));
    }
  }
  return out;
}

std::vector<std::string> pbxproj(std::string_view text) {
  static constexpr std::string_view kKey = "PRODUCT_BUNDLE_IDENTIFIER";
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    if (line.find(kKey) == std::string_view::npos) return;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string t = trimmed(line);
    if (!t.starts_with(kKey)) return;
    const std::size_t eq = skip_space(t, kKey.size());
    // Also turns away a longer setting name that merely starts with the key.
    if (eq >= t.size() || t[eq] != '=') return;
    // For a line with the value "com.example.app"; in quotes, the semicolon goes first and the
    // quotes after it, since the quotes aren't at the end until then.
    std::string value = trimmed(std::string_view(t).substr(eq + 1));
    while (!value.empty() && value.back() == ';') value.pop_back();
    value = strip_quotes(trimmed(value));
    // A "$" marks a reference to another build setting, which can't be resolved here.
    if (value.find('$') == std::string::npos) out.push_back(std::move(value));
  });
  return out;
}

std::vector<std::string> xcconfig(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string key = trimmed(line.substr(0, eq));
    // Any key that contains BUNDLE_ID counts, so a project's own setting such as APP_BUNDLE_ID is
    // read as well as PRODUCT_BUNDLE_IDENTIFIER.
    if (key.find("BUNDLE_ID") == std::string::npos || key.starts_with("//")) return;
    std::string value = strip_quotes(trimmed(line.substr(eq + 1)));
    if (value.find('$') == std::string::npos) out.push_back(std::move(value));
  });
  return out;
}

std::vector<std::string> manifest(std::string_view text) {
  const std::size_t open = text.find("<manifest");
  if (open == std::string_view::npos) return {};
  std::string_view tag = text.substr(open);
  // Cut at the end of the opening tag, so that a package attribute of a later element isn't taken
  // for the manifest's.
  tag = tag.substr(0, tag.find('>'));
  const std::size_t attr = tag.find("package=");
  if (attr == std::string_view::npos) return {};
  // "package=" has 8 characters, so this is the opening quote, and the same character closes the
  // value. With the attribute at 10, the quote is at 18 and com.example.app runs from 19 to 33.
  const std::size_t quote = attr + 8;
  if (quote >= tag.size()) return {};
  const std::size_t close = tag.find(tag[quote], quote + 1);
  return {std::string(tag.substr(quote + 1, close == std::string_view::npos ? std::string_view::npos : close - quote - 1))};
}

std::vector<std::string> value_after(std::string_view text, std::string_view key) {
  std::vector<std::string> out;
  // An empty key would match at every position of the text.
  if (key.empty()) return out;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == '\'' || text[i] == '"')) ++i;
    i = skip_space(text, i);
    // Skipping the quotes above lets a key be written bare or quoted, as in JSON or in script
    // code; the colon is needed either way. A mention without one is passed over and the search
    // goes on.
    if (i >= text.size() || text[i] != ':') continue;
    i = skip_space(text, i + 1);
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '`')) continue;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) continue;
    out.emplace_back(text.substr(i + 1, close - i - 1));
  }
  // unique only drops neighbours that are equal, so the sort must come first. The values come back
  // in byte order, not in file order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> quoted_after_app_id(std::string_view text) { return value_after(text, "appId"); }

std::vector<std::string> desktop_conf(std::string_view text) { return value_after(text, "identifier"); }

std::vector<std::string> quoted_ids(std::string_view text) {
  std::vector<std::string> out;
  // The text is split once for each kind of quote, and the odd pieces are those between two
  // quotes: in a 'com.example.app' b, piece 1 is the id. An unclosed last piece is tested too.
  for (char quote : {'\'', '"', '`'}) {
    std::size_t piece = 0, start = 0;
    while (true) {
      const std::size_t end = text.find(quote, start);
      const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (piece % 2 == 1 && looks_like_id(part)) out.emplace_back(part);
      if (end == std::string_view::npos) break;
      start = end + 1;
      ++piece;
    }
  }
  // Permission names and Apple's own identifiers have the shape of an app id but don't name this
  // project's app.
  std::erase_if(out, [](const std::string& id) {
    return id.starts_with("android.permission.") || id.starts_with("com.apple.");
  });
  return out;
}

// ---- the index ----

Index Index::read(const fs::path& home, std::vector<fs::path> repos, std::vector<fs::path> scan_roots) {
  Index index;
  index.repos = std::move(repos);
  index.scan_roots = std::move(scan_roots);
  // The repositories are already in their final place in the index, because the walk keeps a
  // reference to each one.
  for (const fs::path& repo : index.repos) RepoWalk(index, repo).run();
  read_builds(index, home);
  return index;
}

std::optional<ProjectMatch> Index::match_id(const std::string& id) const {
  const auto it = ids.find(id);
  if (it == ids.end() || it->second.empty()) return std::nullopt;
  const auto& [root, file] = it->second.front();
  // No file system call is made here: exists is true because the file was read when the index was
  // built.
  return ProjectMatch{.root = root, .name = name(scan_roots, root), .file = file, .exists = true};
}

std::optional<ProjectMatch> Index::match_build(const std::string& id) const {
  const auto it = builds.find(id);
  if (it == builds.end()) return std::nullopt;
  return workspace_project(it->second);
}

std::optional<ProjectMatch> Index::find(std::string_view id_text) const {
  const std::string id(id_text);
  if (auto m = match_id(id)) return m;
  // A test runner's id is its test target's id plus ".xctrunner", so the app is looked up by what
  // is left once the ending is cut.
  if (id.size() > 9 && id.ends_with(".xctrunner")) {
    std::size_t cut = 10;  // ".xctrunner"
    // The longer ending is tried first, as it also ends in the shorter one.
    // com.example.AppUITests.xctrunner loses 17 characters and gives com.example.App; cutting 15
    // would leave com.example.AppUI.
    if (id.size() >= 17 && id.ends_with("UITests.xctrunner")) cut = 17;
    else if (id.size() >= 15 && id.ends_with("Tests.xctrunner")) cut = 15;
    // The shortened id goes through all the steps again, prefixes included. When that finds
    // nothing, the full id carries on below.
    if (auto m = find(std::string_view(id).substr(0, id.size() - cut))) return m;
  }
  if (auto m = match_build(id)) return m;
  std::string prefix = id;
  // Drops one part from the end at a time, which leads an extension back to its app:
  // com.example.app.widget tries com.example.app, then com.example, and stops before the bare com.
  for (std::size_t dot = prefix.rfind('.'); dot != std::string::npos; dot = prefix.rfind('.')) {
    prefix.resize(dot);
    if (prefix.find('.') == std::string::npos) break;
    if (auto m = match_id(prefix)) return m;
    if (auto m = match_build(prefix)) return m;
  }
  return std::nullopt;
}

std::string Index::name(const std::vector<fs::path>& scan_roots, const fs::path& folder) {
  std::optional<std::vector<fs::path>> best;
  for (const fs::path& root : scan_roots) {
    auto rest = below(folder, root);
    // The fewest components left over means the deepest scan root that holds the folder.
    if (rest && (!best || rest->size() < best->size())) best = std::move(rest);
  }
  // With the scan root /w, the folder /w/shop/ios is named shop/ios. One component or none says no
  // more than the folder's own name, so that case is settled below.
  if (best && best->size() >= 2) {
    std::string out;
    for (const fs::path& part : *best) {
      if (!out.empty()) out += '/';
      out += core::text::lossy(part.native());
    }
    return out;
  }
  static constexpr std::string_view kGeneric[] = {"app",     "ios",     "apps",   "expo",   "frontend",
                                                  "android", "flutter", "mobile", "client", "native"};
  const std::vector<fs::path> p = parts(folder);
  if (p.empty()) return {};
  std::string last = core::text::lossy(p.back().native());
  const bool generic = std::find(std::begin(kGeneric), std::end(kGeneric), last) != std::end(kGeneric);
  // A generic name alone doesn't tell projects apart, so its parent is put in front: /w/shop/app
  // becomes shop/app when no scan root gave a longer name.
  if (generic && p.size() >= 2) return core::text::lossy(p[p.size() - 2].native()) + "/" + last;
  return last;
}

ProjectMatch Index::workspace_project(const fs::path& path) const {
  const fs::path* repo = nullptr;
  std::size_t depth = 0;
  for (const fs::path& r : repos) {
    if (!below(path, r)) continue;
    const std::size_t n = parts(r).size();
    // Of nested repositories the deepest one that holds the workspace wins; on a tie the earlier
    // one stays.
    if (!repo || n > depth) {
      repo = &r;
      depth = n;
    }
  }
  fs::path root;
  if (repo) {
    root = *repo;
  } else {
    root = parent_of(path).value_or(path);
    const std::vector<fs::path> p = parts(root);
    // Outside any repository, the workspace's folder is the project, or the folder above it when
    // that is a platform folder: /w/shop/ios/Shop.xcworkspace gives /w/shop.
    if (!p.empty() && (p.back() == "ios" || p.back() == "macos")) {
      if (auto up = parent_of(root)) root = *up;
    }
  }
  // The workspace path comes from an earlier build and may be gone by now, so it is looked up at
  // this moment.
  return ProjectMatch{.root = root, .name = name(scan_roots, root), .file = std::nullopt,
                      .exists = metadata_readable(path)};
}

}  // namespace quorvel::devices::projects
