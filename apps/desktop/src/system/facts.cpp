// The system's name and version from os-release, and the space of the home folder's volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/system.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionKey = "VERSION_ID=";
constexpr std::string_view kPrettyNameKey = "PRETTY_NAME=";
constexpr std::string_view kNameKey = "NAME=";
// What os-release says a system is called when it names none.
constexpr std::string_view kDefaultName = "Linux";
// An os-release file is a few hundred bytes; what lies past this is never looked at.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// The text inside double quotes, backslash escapes of the shell undone; none when unclosed.
std::optional<std::string> unquote_double(std::string_view value) {
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < value.size() && std::string_view("\\\"$`").find(value[i + 1]) != std::string_view::npos) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// A value as the shell would assign it: quoted in double or single quotes, or as it stands.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty()) return std::string();
  if (value.front() == '"') return unquote_double(value);
  if (value.front() == '\'') {
    const auto end = value.find('\'', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(1, end - 1));
  }
  return std::string(value);
}

// Up to kMaxOsReleaseBytes of a regular file; none for anything else (a FIFO never blocks the
// open, a device is refused before it is read).
std::optional<std::string> read_small_file(const fs::path& path) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(kMaxOsReleaseBytes, '\0');
  std::size_t used = 0;
  while (used < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

// The value assigned to `key` ("NAME=") in an os-release text, as the shell would assign it,
// trimmed, invalid UTF-8 replaced; none when absent, empty or longer than `max_bytes`.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key, std::size_t max_bytes) {
  std::optional<std::string> value;
  for (auto line : core::text::output_lines(text)) {
    // The shell keeps the last assignment of a name.
    if (line.substr(0, key.size()) == key) value = unquote(line.substr(key.size()));
  }
  if (!value) return std::nullopt;
  auto trimmed = core::text::trim(core::text::lossy(*value));
  if (trimmed.empty() || trimmed.size() > max_bytes) return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<std::string> version_from_os_release(std::string_view text) {
  return os_release_value(text, kVersionKey, kMaxVersionBytes);
}

std::string system_name_from_os_release(std::string_view text) {
  if (auto pretty = os_release_value(text, kPrettyNameKey, kMaxSystemNameBytes)) return *pretty;
  std::string name = os_release_value(text, kNameKey, kMaxSystemNameBytes).value_or(std::string(kDefaultName));
  if (auto version = version_from_os_release(text)) name += " " + *version;
  return name;
}

std::optional<std::string> read_macos_version(const fs::path& os_release) {
  auto text = read_small_file(os_release);
  if (!text) return std::nullopt;
  return version_from_os_release(*text);
}

std::optional<std::string> read_system_name(const fs::path& os_release) {
  auto text = read_small_file(os_release);
  if (!text) return std::nullopt;
  return system_name_from_os_release(*text);
}

void write_json(core::JsonWriter& w, const DiskSpace& space) {
  w.begin_object();
  w.key("free_bytes").unsigned_integer(space.free_bytes);
  w.key("total_bytes").unsigned_integer(space.total_bytes);
  w.end_object();
}

std::optional<DiskSpace> disk_space(const char* home) {
  if (home == nullptr) return std::nullopt;
  auto space = executor::fsops::volume_space(home);
  if (!space) return std::nullopt;
  return DiskSpace{space->first, space->second};
}

}  // namespace quorvel::desktop::commands
