#include "quorvel/core/size_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include "folder_signature.h"
#include "open_folders.h"
#include "size_records.h"
#include "quorvel/core/cache_file.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/siphash.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::core {

namespace fs = std::filesystem;

namespace {

// A folder waiting to be opened by name through its parent's descriptor, so the walk is not
// bounded by the system's path limit.
struct PendingFolder {
  walk::FolderPtr parent;         // null for the root
  signature::PendingPtr waiting;  // its parent's node under construction; null for the root
  std::string name;
};

// What the signature needs of one folder's entries: its child folders with whether each is the
// root of another mount, and the names of its files that tools grow in place.
struct Listing {
  std::vector<std::pair<std::string, bool>> folders;
  std::vector<std::string> grown_files;
};

// Lists the open folder `fd`: its child folders (links are not folders) and its files grown in
// place, or none when the listing fails. Entries whose type can't be read are skipped.
std::optional<Listing> list_folder(int fd) {
  // The stream gets its own descriptor: `fd` stays open for the children's openat.
  Fd own(::dup(fd));
  if (!own) return std::nullopt;
  DIR* d = ::fdopendir(own.get());
  if (!d) return std::nullopt;
  own.release();
  Listing out;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) out.folders.emplace_back(name, fs_identity::is_mount_root_at(fd, name));
    else if (type == DT_REG && signature::grown_in_place(name)) out.grown_files.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::nullopt;
  return out;
}

// Adds the folder's files grown in place to its node. False when a file can't be read, so the
// tree gets no signature; a name that is no longer a regular file is left out (its folder
// changed too).
bool add_grown_files(signature::Node& node, int fd, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode)) node.grown_file(name, st);
  }
  return true;
}

}  // namespace

Result<std::optional<std::uint64_t>> tree_signature(const fs::path& path, const CancellationToken& token) {
  // identify refuses a path holding a NUL byte, which lstat would read as a shorter path.
  const Identity root = TRY(fs_identity::identify(path));
  if (root.kind != FileKind::Directory) return std::optional<std::uint64_t>();

  walk::OpenFolders folders;
  std::vector<PendingFolder> stack;
  stack.push_back(PendingFolder{nullptr, nullptr, {}});
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    TRY(token.check());
    // The root is opened as the caller wrote it, for the measuring walk opens it that way too.
    const walk::Opened opened = folder.parent ? folders.open_child(folder.parent, folder.name, std::nullopt)
                                              : folders.open_root(path, root.id);
    if (!opened.folder) return std::optional<std::uint64_t>();
    const struct stat& st = opened.folder->st;
    if (folder.waiting && static_cast<std::uint64_t>(st.st_dev) != root.id.dev) {
      // Another mount met under a folder that is not its mount root by the kernel's account
      // (another device all the same): hashed, never entered, as the measuring walk does.
      folder.waiting->node.mount(folder.name, st);
      --folder.waiting->waiting;
      if (auto done = signature::settle(folder.waiting)) return std::optional(signature::of_tree(path, *done));
      continue;
    }
    auto node = std::make_shared<signature::Pending>(folder.waiting, folder.name, st);
    const auto listing = list_folder(opened.folder->fd.get());
    if (!listing || !add_grown_files(node->node, opened.folder->fd.get(), listing->grown_files)) {
      return std::optional<std::uint64_t>();
    }
    for (const auto& [name, mount] : listing->folders) {
      if (mount) {
        struct stat mst;
        if (::fstatat(opened.folder->fd.get(), name.c_str(), &mst, AT_SYMLINK_NOFOLLOW) != 0) {
          return std::optional<std::uint64_t>();
        }
        node->node.mount(name, mst);
        continue;
      }
      walk::OpenFolders::will_open(*opened.folder);
      ++node->waiting;
      stack.push_back(PendingFolder{opened.folder, node, name});
    }
    node->listed = true;
    if (auto done = signature::settle(std::move(node))) return std::optional(signature::of_tree(path, *done));
  }
  return std::optional<std::uint64_t>();
}

bool SizeCache::ByComponents::operator()(const fs::path& a, const fs::path& b) const {
  return path::components(a) < path::components(b);
}

SizeCache::SizeCache(SizeCache&& other) noexcept {
  std::lock_guard g(other.lock_);
  entries_ = std::move(other.entries_);
  stored_ = std::move(other.stored_);
}

Result<SizeCache::Measured> SizeCache::measure(const fs::path& path, const CancellationToken& token,
                                               size::CloneAware clone_aware) {
  const bool aware = clone_aware == size::CloneAware::yes;
  const std::int64_t now = clock_ ? clock_() : time::now_ms();
  // The records are taken out, not copied (a large tree has many), so that the lock is not held
  // while measuring; they go back when the walk fails.
  std::string earlier_text;
  std::uint64_t earlier_merged_links = 0;
  {
    std::lock_guard g(lock_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.format == kFormat && it->second.clone_aware == aware) {
      earlier_merged_links = it->second.merged_links;
      earlier_text = std::move(it->second.folders);
      it->second.folders.clear();
    }
  }
  // Held as text between measurings: a tree's records take several times the room decoded.
  std::vector<FolderRecord> earlier = folder_records_from_text(earlier_text).value_or(std::vector<FolderRecord>{});
  auto measured = size_records::measure(path, token, clone_aware, earlier, earlier_merged_links, now,
                                        kMaxRecordAgeMs, measured_);
  std::vector<FolderRecord>().swap(earlier);
  if (!measured) {
    std::lock_guard g(lock_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.folders.empty()) it->second.folders = std::move(earlier_text);
    return measured.error();
  }
  size_records::Walked walked = std::move(measured).value();
  const bool cached = !walked.records.empty() && walked.listed == 0;
  if (!walked.records.empty() && walked.report.issue_count == 0) {
    // In one order, whichever thread walked which folder: an unchanged tree gives the same text.
    std::sort(walked.records.begin(), walked.records.end(), [](const FolderRecord& a, const FolderRecord& b) {
      return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino);
    });
    std::string text = folder_records_text(walked.records);
    walked.records.clear();
    std::lock_guard g(lock_);
    entries_.insert_or_assign(path, Entry{kFormat, 0, aware, walked.report, std::move(text), walked.merged_links});
  }
  return Measured{std::move(walked.report), cached, std::move(walked.findings)};
}

std::uint64_t SizeCache::digest(const Entry& entry) {
  SipHasher13 hash;
  hash.write_u64(entry.format);
  hash.write_u64(entry.signature);
  hash.write_u64(entry.clone_aware ? 1 : 0);
  hash.write_u64(entry.merged_links);
  SizeReport report = entry.report;
  report.measured_at_ms = 0;
  JsonWriter w;
  write_json(w, report);
  auto text = std::move(w).finish();
  hash.write(text ? std::string_view(*text) : std::string_view("\x01"));
  hash.write_u64(entry.folders.size());
  hash.write(entry.folders);
  return hash.finish();
}

std::vector<fs::path> SizeCache::paths() const {
  std::lock_guard g(lock_);
  std::vector<fs::path> out;
  out.reserve(entries_.size());
  for (const auto& [p, e] : entries_) out.push_back(p);
  return out;
}

void write_json(JsonWriter& out, const SizeCache::Entry& entry) {
  out.begin_object();
  out.key("format").unsigned_integer(entry.format);
  if (entry.signature != 0) out.key("signature").unsigned_integer(entry.signature);
  out.key("clone_aware").boolean(entry.clone_aware);
  out.key("report");
  write_json(out, entry.report);
  // Checked as UTF-8 like a path (a record names folders and files), but not made into one:
  // splitting megabytes of records at every "/" costs far more than writing them.
  out.key("folders").string(entry.folders);
  if (entry.merged_links != 0) out.key("merged_links").unsigned_integer(entry.merged_links);
  out.end_object();
}

namespace {

// The text form's tokens, each ended by '/', which no name holds.
void put(std::string& out, std::string_view token) {
  out += token;
  out += '/';
}

void put_number(std::string& out, std::int64_t n) { put(out, std::to_string(n)); }
void put_unsigned(std::string& out, std::uint64_t n) { put(out, std::to_string(n)); }

void put_names(std::string& out, const std::vector<std::string>& names) {
  put_unsigned(out, names.size());
  for (const std::string& n : names) put(out, n);
}

void put_optional(std::string& out, const std::optional<std::int64_t>& t) {
  if (t) put_number(out, *t);
  else put(out, "-");
}

// Reads the tokens of a text form in order; any token missing or malformed fails the whole.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }

  Result<std::string_view> next() {
    const auto end = rest_.find('/');
    if (end == std::string_view::npos || end == 0) return bad();
    const std::string_view token = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return token;
  }

  Result<std::uint64_t> unsigned_number() {
    const std::string_view t = TRY(next());
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return bad();
    return n;
  }

  Result<std::int64_t> number() {
    const std::string_view t = TRY(next());
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return bad();
    return n;
  }

  Result<std::optional<std::int64_t>> optional_number() {
    if (rest_.starts_with("-/")) {
      rest_.remove_prefix(2);
      return std::optional<std::int64_t>();
    }
    return std::optional<std::int64_t>(TRY(number()));
  }

  Result<std::vector<std::string>> names() {
    const std::uint64_t count = TRY(unsigned_number());
    // Every name takes two bytes at least: a count larger than the rest is malformed.
    if (count > rest_.size() / 2) return bad();
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.emplace_back(TRY(next()));
    return out;
  }

 private:
  static Error bad() { return Error::serialization("invalid folder records"); }
  std::string_view rest_;
};

}  // namespace

std::string folder_records_text(const std::vector<FolderRecord>& records) {
  std::string out;
  for (const FolderRecord& r : records) {
    put_unsigned(out, r.dev);
    put_unsigned(out, r.ino);
    put_number(out, r.mtime_ns);
    put_number(out, r.ctime_ns);
    put_number(out, r.listed_at_ms);
    put_names(out, r.folders);
    put_names(out, r.mounts);
    put_names(out, r.grown);
    for (std::uint64_t n : {r.logical_bytes, r.allocated_bytes, r.clone_shared_bytes, r.files, r.symlinks}) {
      put_unsigned(out, n);
    }
    put_unsigned(out, r.linked.size());
    for (const LinkedRecord& l : r.linked) {
      for (std::uint64_t n : {l.dev, l.ino, l.nlink, l.size, l.allocated}) put_unsigned(out, n);
    }
    put_optional(out, r.newest_change_ms);
    put_optional(out, r.newest_ctime_ms);
    put_unsigned(out, r.git);
  }
  return out;
}

Result<std::vector<FolderRecord>> folder_records_from_text(std::string_view text) {
  Tokens in(text);
  std::vector<FolderRecord> out;
  while (!in.done()) {
    FolderRecord r;
    r.dev = TRY(in.unsigned_number());
    r.ino = TRY(in.unsigned_number());
    r.mtime_ns = TRY(in.number());
    r.ctime_ns = TRY(in.number());
    r.listed_at_ms = TRY(in.number());
    r.folders = TRY(in.names());
    r.mounts = TRY(in.names());
    r.grown = TRY(in.names());
    r.logical_bytes = TRY(in.unsigned_number());
    r.allocated_bytes = TRY(in.unsigned_number());
    r.clone_shared_bytes = TRY(in.unsigned_number());
    r.files = TRY(in.unsigned_number());
    r.symlinks = TRY(in.unsigned_number());
    const std::uint64_t linked = TRY(in.unsigned_number());
    for (std::uint64_t i = 0; i < linked; ++i) {
      LinkedRecord l;
      l.dev = TRY(in.unsigned_number());
      l.ino = TRY(in.unsigned_number());
      l.nlink = TRY(in.unsigned_number());
      l.size = TRY(in.unsigned_number());
      l.allocated = TRY(in.unsigned_number());
      r.linked.push_back(l);
    }
    r.newest_change_ms = TRY(in.optional_number());
    r.newest_ctime_ms = TRY(in.optional_number());
    const std::uint64_t git = TRY(in.unsigned_number());
    if (git > (FolderRecord::kHoldsGit | FolderRecord::kGitNames)) {
      return Error::serialization("invalid folder records");
    }
    r.git = static_cast<std::uint8_t>(git);
    out.push_back(std::move(r));
  }
  return out;
}

Result<SizeCache::Entry> size_cache_entry_from_json(const Json& value) {
  if (!value.is_object()) return Error::serialization("invalid type: expected struct Entry");
  SizeCache::Entry out;
  if (auto it = value.find("format"); it != value.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
      return Error::serialization("invalid type for `format`, expected u32");
    }
    out.format = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (auto sig = value.find("signature"); sig != value.end()) {
    // Signatures use all 64 bits; nlohmann keeps unsigned integers whole.
    if (!sig->is_number_unsigned()) return Error::serialization("invalid type for `signature`, expected u64");
    out.signature = sig->get<std::uint64_t>();
  }
  auto aware = value.find("clone_aware");
  if (aware == value.end()) return Error::serialization("missing field `clone_aware`");
  if (!aware->is_boolean()) return Error::serialization("invalid type for `clone_aware`, expected a boolean");
  out.clone_aware = aware->get<bool>();
  auto report = value.find("report");
  if (report == value.end()) return Error::serialization("missing field `report`");
  out.report = TRY(size_report_from_json(*report));
  if (auto folders = value.find("folders"); folders != value.end()) {
    if (!folders->is_string()) return Error::serialization("invalid type for `folders`, expected a string");
    out.folders = folders->get<std::string>();
    TRY(folder_records_from_text(out.folders));
  }
  if (auto merged = value.find("merged_links"); merged != value.end()) {
    if (!merged->is_number_unsigned()) return Error::serialization("invalid type for `merged_links`, expected u64");
    out.merged_links = merged->get<std::uint64_t>();
  }
  return out;
}

Result<SizeCache::Entry> size_cache_entry_from_json(Json&& value) {
  // The records' text is taken out of the document rather than copied: it is most of a large
  // cache's file.
  std::string folders;
  if (value.is_object()) {
    if (auto it = value.find("folders"); it != value.end() && it->is_string()) {
      folders = std::move(it->get_ref<std::string&>());
      it->get_ref<std::string&>().clear();
    }
  }
  SizeCache::Entry out = TRY(size_cache_entry_from_json(static_cast<const Json&>(value)));
  if (!folders.empty()) {
    TRY(folder_records_from_text(folders));
    out.folders = std::move(folders);
  }
  return out;
}

namespace {

// The file: this line, the length of the JSON document that follows in decimal and a line
// feed, the document (each entry as its JSON form, its records' text replaced by where it lies
// in the rest: "folders_at" and "folders_size", in bytes), then every entry's records one after
// another. The records, most of a large cache, are then taken as they are rather than read as
// JSON text, a character at a time. A file of the earlier form, a JSON document alone, still
// loads.
constexpr std::string_view kFileHead = "quorvel size cache\n";

// An entry of the file's document with its records' text cut from `records`.
Result<SizeCache::Entry> entry_of_file(const Json& value, std::string_view records) {
  SizeCache::Entry out = TRY(size_cache_entry_from_json(value));
  if (!out.folders.empty()) return Error::serialization("records inside the document");
  const auto at = value.find("folders_at");
  const auto size = value.find("folders_size");
  if ((at == value.end()) != (size == value.end())) return Error::serialization("records without their place");
  if (at == value.end()) return out;
  if (!at->is_number_unsigned() || !size->is_number_unsigned()) {
    return Error::serialization("invalid type for the records' place, expected u64");
  }
  const std::uint64_t from = at->get<std::uint64_t>();
  const std::uint64_t n = size->get<std::uint64_t>();
  if (from > records.size() || n > records.size() - from) return Error::serialization("records past the file's end");
  out.folders = std::string(records.substr(from, n));
  TRY(folder_records_from_text(out.folders));
  return out;
}

template <class Map>
Result<Map> parse_file(std::string text) {
  if (text.starts_with(kFileHead)) {
    const std::string_view rest = std::string_view(text).substr(kFileHead.size());
    const std::size_t line = rest.find('\n');
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min(line, rest.size()), length);
    if (line == std::string_view::npos || line == 0 || ec != std::errc() || end != rest.data() + line ||
        length > rest.size() - line - 1) {
      return Error::serialization("malformed size cache file");
    }
    const std::string_view document = rest.substr(line + 1, length);
    const std::string_view records = rest.substr(line + 1 + length);
    const Json doc = TRY(parse_strict(document));
    if (!doc.is_object()) return Error::serialization("invalid type: expected a map");
    // Each entry's records are read to be checked, megabytes for a large tree: side by side.
    std::vector<const Json*> values;
    for (const Json& value : doc) values.push_back(&value);
    auto entries = par::par_map(std::move(values), par::workers(),
                                [&](const Json* value) { return entry_of_file(*value, records); });
    Map out;
    std::size_t i = 0;
    for (auto it = doc.begin(); it != doc.end(); ++it, ++i) {
      out.insert_or_assign(fs::path(it.key()), TRY(std::move(entries[i])));
    }
    return out;
  }
  Json doc = TRY(parse_strict(text));
  // The text is no longer needed: a large cache's file, its document and its entries need not
  // all be held at once.
  std::string().swap(text);
  if (!doc.is_object()) return Error::serialization("invalid type: expected a map");
  Map out;
  for (auto&& [key, value] : doc.items()) {
    out.insert_or_assign(fs::path(key), TRY(size_cache_entry_from_json(std::move(value))));
  }
  return out;
}

// An entry's JSON form without its records' text, which lies at `at` in the file's records.
Result<std::string> file_form(const SizeCache::Entry& entry, std::uint64_t at) {
  // The report and counts only: the records stay where they are.
  const SizeCache::Entry head{entry.format, entry.signature, entry.clone_aware, entry.report, {}, entry.merged_links};
  JsonWriter one;
  write_json(one, head);
  std::string text = TRY(std::move(one).finish());
  if (!entry.folders.empty() && text.ends_with('}')) {
    text.pop_back();
    text += ",\"folders_at\":" + std::to_string(at) + ",\"folders_size\":" + std::to_string(entry.folders.size()) + "}";
  }
  return text;
}

// What tells that a file is still the one read or written: its identity, size and times.
std::optional<std::array<std::int64_t, 5>> file_stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::array<std::int64_t, 5>{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                                     static_cast<std::int64_t>(st.st_size),
                                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                     st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

}  // namespace

SizeCache SizeCache::load(const fs::path& file) {
  SizeCache cache;
  // Taken before the reading: a file replaced meanwhile then fails the comparison at the save.
  const auto stamp = file_stamp(file);
  auto text = cache_file::read(file);
  if (!text) return cache;
  const bool current_form = text->starts_with(kFileHead);
  auto parsed = parse_file<decltype(cache.entries_)>(std::move(*text));
  if (!parsed) return cache;
  cache.entries_ = std::move(parsed).value();
  // A file of the earlier form is written again in this one at the next save.
  if (stamp && current_form) cache.stored_ = Stored{file, *stamp, cache.digests(cache.paths())};  // not shared yet
  return cache;
}

Result<void> SizeCache::save(const fs::path& file, const std::vector<fs::path>& keep) const {
  std::lock_guard g(lock_);
  const std::set<fs::path, ByComponents> wanted(keep.begin(), keep.end());
  std::vector<fs::path> kept;
  for (const auto& [path, entry] : entries_) {
    if (wanted.contains(path) && text::is_valid_utf8(path.native())) kept.push_back(path);
  }
  // Nothing to write: the file is still the one this cache read or wrote, and it holds these
  // entries as they are now, but for their measuring times.
  std::vector<std::pair<fs::path, std::uint64_t>> now = digests(kept);
  if (stored_ && stored_->file == file && stored_->entries == now && file_stamp(file) == stored_->stamp) return {};
  // The document first, then the records it places, each written from where it is held.
  std::string json = "{";
  std::vector<const std::string*> records;
  std::uint64_t at = 0;
  // An entry the file can't hold (a path that is not UTF-8, in its key or its report) is left
  // out alone: it is measured again next time, and every other entry is kept.
  for (const fs::path& path : kept) {
    const Entry& entry = entries_.at(path);
    auto piece = file_form(entry, at);
    if (!piece) continue;
    if (json.size() > 1) json += ',';
    json += json_quote(path.native());
    json += ':';
    json += *piece;
    if (!entry.folders.empty()) {
      records.push_back(&entry.folders);
      at += entry.folders.size();
    }
  }
  json += '}';
  TRY(cache_file::replace(file, [&](const cache_file::Sink& sink) -> Result<void> {
    TRY(sink(std::string(kFileHead) + std::to_string(json.size()) + "\n"));
    TRY(sink(json));
    for (const std::string* r : records) TRY(sink(*r));
    return {};
  }));
  stored_.reset();
  if (auto stamp = file_stamp(file)) stored_ = Stored{file, *stamp, std::move(now)};
  return {};
}

std::vector<std::pair<fs::path, std::uint64_t>> SizeCache::digests(const std::vector<fs::path>& paths) const {
  // Megabytes of records for a large cache: hashed side by side.
  return par::par_map(paths, par::workers(), [&](const fs::path& path) {
    return std::pair{path, digest(entries_.at(path))};
  });
}

}  // namespace quorvel::core
