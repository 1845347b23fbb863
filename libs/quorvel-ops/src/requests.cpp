#include "quorvel/ops/requests.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/home.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::ops::requests {

namespace fs = std::filesystem;

namespace {

// Names below the root; none when `path` does not start with every component of `root`.
std::optional<std::vector<fs::path>> below(const std::vector<fs::path>& path, const std::vector<fs::path>& root) {
  if (root.empty() || root.size() > path.size()) return std::nullopt;
  if (!std::equal(root.begin(), root.end(), path.begin())) return std::nullopt;
  return std::vector<fs::path>(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
}

// The components of `p` without the empty ones a repeated or trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

fs::path join(const std::vector<fs::path>& parts) {
  fs::path out;
  for (const auto& c : parts) out /= c;
  return out;
}

std::optional<fs::path> resolve(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

std::string system_text(int err) { return core::os_error_text(err); }

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// The next number for a request name in this process; keeps two requests of one millisecond
// apart.
std::atomic<std::uint64_t> g_counter{0};

std::string record_text_or_error(const Request& r, std::string* error) {
  core::JsonWriter w;
  w.begin_object();
  w.key("schema").unsigned_integer(r.schema);
  w.key("at_ms").integer(r.at_ms);
  w.key("client").string(r.client);
  w.key("paths").begin_array();
  for (const auto& p : r.paths) w.path(p);
  w.end_array();
  w.key("reason").string(r.reason);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    *error = text.error().message();
    return {};
  }
  return std::move(text).value();
}

// Counts the folder's entries (hidden ones and unreadable ones too); none when it can't be listed.
std::optional<std::size_t> count_entries(const fs::path& dir) {
  Dir d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  return n;
}

// Writes `text` under a fresh hidden name in `dir_fd` and moves it to a final name that nothing
// holds yet, taking the next number while a name is taken. Gives the final path.
TextResult<fs::path> write_request(const fs::path& dir, int dir_fd, std::int64_t at_ms, std::string_view text) {
  const std::string stem = std::to_string(at_ms) + "-" + std::to_string(::getpid()) + "-";
  for (;;) {
    std::string name = stem + std::to_string(g_counter.fetch_add(1)) + ".json";
    std::string tmp = "." + name + ".tmp";
    core::Fd fd(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return system_text(errno);
    }
    if (int err = files::write_all(fd.get(), text)) return system_text(err);
    if (::close(fd.release()) != 0) return system_text(errno);
    for (;;) {
      if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return dir / name;
      if (errno != EEXIST) return system_text(errno);
      name = stem + std::to_string(g_counter.fetch_add(1)) + ".json";
    }
  }
}

// --- reading ---

template <class T>
bool get_to(const core::Json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(it->template get<std::uint64_t>());
  } else {
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return false;
    out = it->template get<std::int64_t>();
  }
  return true;
}

std::optional<Request> parse_request(std::string_view text) {
  auto json = core::parse_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  Request r;
  if (!get_to(*json, "schema", r.schema) || !get_to(*json, "at_ms", r.at_ms) || !get_to(*json, "client", r.client) ||
      !get_to(*json, "reason", r.reason))
    return std::nullopt;
  auto paths = json->find("paths");
  if (paths == json->end() || !paths->is_array()) return std::nullopt;
  for (const auto& p : *paths) {
    if (!p.is_string()) return std::nullopt;
    r.paths.emplace_back(p.get<std::string>());
  }
  return r;
}

// The content of a waiting request file, read through a descriptor that follows no link and
// never waits: a FIFO or device swapped in after the look at its metadata is refused by `fstat`.
std::optional<std::string> read_candidate(int dir_fd, const char* name) {
  core::Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes))
    return std::nullopt;
  std::string out(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file grew since `fstat`.
  if (got > kMaxFileBytes) return std::nullopt;
  out.resize(got);
  return out;
}

// Examines one entry: its request when it is a candidate.
std::optional<Request> examine(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) return std::nullopt;
  if (core::text::lossy(name).starts_with('.')) return std::nullopt;
  auto text = read_candidate(dir_fd, name);
  if (!text) return std::nullopt;
  return parse_request(*text);
}

// Deletes the folder `name` of the requests folder `dir` (open as `dir_fd`) with what it holds,
// through descriptors below it: no link is followed, nothing on another volume or behind a
// mount is touched, and folders nested past the remover's bound stay. A folder that is itself
// the root of a mount (another volume, or a bind mount of a folder elsewhere) is left whole.
void remove_folder(int dir_fd, const fs::path& dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  struct stat parent {};
  if (::fstat(dir_fd, &parent) != 0 || st.st_dev != parent.st_dev) return;
  if (core::fs_identity::is_mount_root_at(dir_fd, name)) return;
  // The remover opens the folder again and checks it is still this one before it deletes.
  const core::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  (void)executor::fsops::remove_tree(dir / name, id, core::CancellationToken());
}

// Deletes one entry without following it: a file or link by `unlinkat`, a folder with what it
// holds. Failures are left alone.
void remove_entry(int dir_fd, const fs::path& dir, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0) return;
  if (errno != EISDIR && errno != EPERM) return;
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return;
  remove_folder(dir_fd, dir, name);
}

bool accepted_time(std::int64_t at_ms, std::int64_t now_ms) {
  if (at_ms > now_ms) return false;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, at_ms, &age)) return false;
  return age <= kMaxAgeMs;
}

// The request's first paths still inside `roots`: resolved, sorted by component, repeats dropped.
std::vector<fs::path> kept_paths(const Request& r, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < r.paths.size() && i < kMaxPaths; ++i) {
    if (auto p = inside_roots(r.paths[i].native(), roots)) out.push_back(std::move(*p));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Up to `kMaxExamined` names of the folder, in the listing's order.
std::vector<std::string> list_names(int dir_fd) {
  std::vector<std::string> names;
  int copy = ::dup(dir_fd);
  if (copy < 0) return names;
  Dir d(::fdopendir(copy));
  if (!d) {
    ::close(copy);
    return names;
  }
  while (names.size() < kMaxExamined) {
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace

fs::path folder(const fs::path& data_dir) { return data_dir / "requests"; }

std::optional<fs::path> inside_roots(std::string_view path, const std::vector<fs::path>& roots) {
  fs::path given(path);
  if (!given.is_absolute()) return std::nullopt;
  auto parts = components(given);
  for (const auto& c : parts) {
    if (c == "." || c == "..") return std::nullopt;
  }
  auto resolved = resolve(join(parts));
  if (!resolved) return std::nullopt;
  auto resolved_parts = components(*resolved);
  for (const auto& root : roots) {
    auto real_root = resolve(root);
    if (!real_root) continue;
    auto real_root_parts = components(*real_root);
    auto rest = below(parts, components(root));
    if (!rest) rest = below(parts, real_root_parts);
    if (!rest || rest->empty()) continue;
    auto joined = real_root_parts;
    joined.insert(joined.end(), rest->begin(), rest->end());
    if (joined == resolved_parts) return resolved;
  }
  return std::nullopt;
}

TextResult<fs::path> submit(const fs::path& data_dir, const std::vector<fs::path>& roots, std::string_view client,
                            const std::vector<std::string>& paths, std::string_view reason, std::int64_t at_ms) {
  if (paths.empty() || paths.size() > kMaxPaths) return "ask for 1 to " + std::to_string(kMaxPaths) + " paths";
  Request r;
  r.at_ms = at_ms;
  for (const auto& p : paths) {
    auto real = inside_roots(p, roots);
    if (!real) return p + " is not inside the folders Quorvel looks after (or is a link)";
    r.paths.push_back(std::move(*real));
  }
  r.client = core::text::first_chars(client, kMaxClientChars);
  r.reason = core::text::first_chars(reason, kMaxReasonChars);
  std::string error;
  std::string text = record_text_or_error(r, &error);
  if (!error.empty()) return error;
  // The reader deletes a longer file unread; refuse it here so the agent is not told it was sent.
  if (text.size() > kMaxFileBytes) return std::string(kTooLong);

  const fs::path dir = folder(data_dir);
  if (int err = core::make_folder_chain(dir, 0777)) return system_text(err);
  if (auto n = count_entries(dir); n && *n >= kMaxWaiting) return std::string(kTooManyWaiting);
  core::Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return system_text(errno);
  return write_request(dir, dir_fd.get(), at_ms, text);
}

std::vector<Request> take_all(const fs::path& data_dir, const std::vector<fs::path>& roots, std::int64_t now_ms) {
  std::vector<Request> out;
  const fs::path dir = folder(data_dir);
  core::Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return out;
  for (const auto& name : list_names(dir_fd.get())) {
    auto request = examine(dir_fd.get(), name.c_str());
    remove_entry(dir_fd.get(), dir, name.c_str());
    if (!request || request->schema != kSchema || !accepted_time(request->at_ms, now_ms)) continue;
    request->paths = kept_paths(*request, roots);
    if (request->paths.empty()) continue;
    bool repeated = std::any_of(out.begin(), out.end(), [&](const Request& r) { return r.paths == request->paths; });
    if (!repeated) out.push_back(std::move(*request));
  }
  return out;
}

}  // namespace quorvel::ops::requests
