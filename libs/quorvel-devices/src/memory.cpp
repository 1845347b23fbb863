// The remembered-devices file: a strict reader that gives all or nothing, and a writer that
// replaces the file whole through a unique temporary sibling.

#include "quorvel/devices/memory.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvel/adapters/util.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/home.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"

namespace quorvel::devices::memory {

namespace {

namespace fs = std::filesystem;
using core::Json;
using Ordered = nlohmann::ordered_json;

// The file is a few kilobytes; anything far larger is not ours and reads as empty.
constexpr std::uint64_t kMaxFileBytes = 64u << 20;

// Reads the file's shape; the first value out of place clears `ok`, after which the result is
// thrown away whole.
class Reader {
 public:
  bool ok = true;

  Memory memory(const Json& doc) {
    Memory m;
    if (!object(doc)) return m;
    if (const Json* emulators = member(doc, "emulators"); emulators && object(*emulators)) {
      for (const auto& [name, v] : emulators->items()) m.emulators.emplace(name, remembered(v));
    }
    if (const Json* failures = member(doc, "failures"); failures && object(*failures)) {
      for (const auto& [name, v] : failures->items()) m.failures.emplace(name, failure(v));
    }
    return m;
  }

 private:
  static const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  bool fail() { return ok = false; }
  bool object(const Json& v) { return v.is_object() || fail(); }

  const Json& required(const Json& object, const char* key) {
    static const Json kNull;
    const Json* v = member(object, key);
    if (v == nullptr) fail();
    return v ? *v : kNull;
  }

  // A present value that is null reads as absent, like a missing one.
  static const Json* optional(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  std::int64_t i64(const Json& v) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    } else if (v.is_number_integer()) {
      return v.get<std::int64_t>();
    }
    fail();
    return 0;
  }

  std::string string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    fail();
    return {};
  }

  bool boolean(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    fail();
    return false;
  }

  RememberedApp app(const Json& v) {
    RememberedApp a;
    if (!object(v)) return a;
    a.id = string(required(v, "id"));
    if (const Json* x = optional(v, "version")) a.version = string(*x);
    if (const Json* x = optional(v, "installed_ms")) a.installed_ms = i64(*x);
    if (const Json* x = optional(v, "debuggable")) a.debuggable = boolean(*x);
    return a;
  }

  Remembered remembered(const Json& v) {
    Remembered r;
    if (!object(v)) return r;
    r.read_at_ms = i64(required(v, "read_at_ms"));
    // `started` may be missing, but when it is there it must be a boolean.
    if (const Json* x = member(v, "started")) r.started = boolean(*x);
    const Json& apps = required(v, "apps");
    if (!apps.is_array()) fail();
    else
      for (const Json& a : apps) r.apps.push_back(app(a));
    if (const Json* x = optional(v, "last_used_ms")) r.last_used_ms = i64(*x);
    if (const Json* x = optional(v, "launched_from")) r.launched_from = fs::path(string(*x));
    return r;
  }

  Failure failure(const Json& v) {
    Failure f;
    if (!object(v)) return f;
    f.at_ms = i64(required(v, "at_ms"));
    f.why = string(required(v, "why"));
    return f;
  }
};

template <class T>
Ordered optional_value(const std::optional<T>& v) {
  return v ? Ordered(*v) : Ordered(nullptr);
}

Ordered app_json(const RememberedApp& app) {
  Ordered o = Ordered::object();
  o["id"] = app.id;
  o["version"] = optional_value(app.version);
  o["installed_ms"] = optional_value(app.installed_ms);
  o["debuggable"] = optional_value(app.debuggable);
  return o;
}

Ordered remembered_json(const Remembered& r) {
  Ordered o = Ordered::object();
  o["read_at_ms"] = r.read_at_ms;
  o["started"] = r.started;
  Ordered apps = Ordered::array();
  for (const RememberedApp& app : r.apps) apps.push_back(app_json(app));
  o["apps"] = std::move(apps);
  o["last_used_ms"] = optional_value(r.last_used_ms);
  o["launched_from"] = r.launched_from ? Ordered(r.launched_from->native()) : Ordered(nullptr);
  return o;
}

Ordered failure_json(const Failure& f) {
  Ordered o = Ordered::object();
  o["at_ms"] = f.at_ms;
  o["why"] = f.why;
  return o;
}

bool utf8(std::string_view text) { return core::text::is_valid_utf8(text); }

// The first key of an emulator's record that can't be written (names, ids and texts come from
// devices and may hold any bytes), or none.
std::optional<std::string> unwritable_field(const std::string& name, const Remembered& r) {
  if (!utf8(name)) return "name";
  if (r.launched_from && !utf8(r.launched_from->native())) return "launched_from";
  for (const RememberedApp& app : r.apps) {
    if (!utf8(app.id) || (app.version && !utf8(*app.version))) return "apps";
  }
  return std::nullopt;
}

std::optional<std::string> unwritable_field(const std::string& name, const Failure& f) {
  if (!utf8(name)) return "name";
  if (!utf8(f.why)) return "why";
  return std::nullopt;
}

SaveError os_error(int number) { return SaveError{number, core::os_error_text(number)}; }

// A name for the temporary sibling of `file` no one else can guess: its stem, a dot, 16
// random hex digits and ".tmp".
std::string temporary_name(const fs::path& file) {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = file.stem().native() + ".";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".tmp";
}

quorvel::Result<void, SaveError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `text` to a new file beside `path`, flushes it and renames it over `path`. The new
// file is created exclusively with the default permissions, so a concurrent save gets its own.
quorvel::Result<void, SaveError> replace_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path temporary;
  core::Fd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = folder / temporary_name(path);
    fd = core::Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return os_error(errno);
  }
  if (!fd) return os_error(EEXIST);
  auto written = write_all(fd.get(), text);
  if (written && ::fsync(fd.get()) != 0) written = os_error(errno);
  if (written && ::close(fd.release()) != 0) written = os_error(errno);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = os_error(errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

RememberedApp RememberedApp::from_app(const App& app) {
  return RememberedApp{app.id, app.version, app.installed_ms, app.debuggable};
}

Memory Memory::load(const fs::path& path) {
  const std::optional<std::string> text = adapters::util::read_regular(path, kMaxFileBytes);
  if (!text) return {};
  auto doc = core::parse_strict(*text);
  if (!doc) return {};
  Reader reader;
  Memory m = reader.memory(*doc);
  return reader.ok ? m : Memory{};
}

Rendered Memory::render() const {
  Rendered out;
  Ordered doc = Ordered::object();
  doc["emulators"] = Ordered::object();
  for (const auto& [name, r] : emulators) {
    if (auto field = unwritable_field(name, r)) {
      out.left_out.push_back(LeftOut{name, *field});
      continue;
    }
    doc["emulators"][name] = remembered_json(r);
  }
  doc["failures"] = Ordered::object();
  for (const auto& [name, f] : failures) {
    if (auto field = unwritable_field(name, f)) {
      out.left_out.push_back(LeftOut{name, *field});
      continue;
    }
    doc["failures"][name] = failure_json(f);
  }
  // Every name and text left in was checked above: nothing is replaced, and dumping can't throw.
  out.text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

quorvel::Result<std::vector<LeftOut>, SaveError> Memory::save(const fs::path& path) const {
  if (!path.parent_path().empty()) {
    if (int err = core::make_folder_chain(path.parent_path(), 0777)) return os_error(err);
  }
  Rendered rendered = render();
  TRY(replace_file(path, rendered.text));
  return std::move(rendered.left_out);
}

}  // namespace quorvel::devices::memory
