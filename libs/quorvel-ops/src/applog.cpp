#include "quorvel/ops/applog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "files.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/home.h"
#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::ops::applog {

namespace fs = std::filesystem;
using core::Error;
using core::Fd;
using core::Json;

namespace {

constexpr const char* kCurrent = "quorvel.log";
constexpr const char* kPrevious = "quorvel.log.1";
// Far past what rotation leaves; a larger file is read from its last part only.
constexpr off_t kMaxReadBytes = 8 << 20;

core::Result<void> rotate_if_large(const fs::path& dir) {
  const auto current = dir / kCurrent;
  struct stat st {};
  if (::stat(current.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) <= kRotateAfterBytes) return {};
  const auto previous = dir / kPrevious;
  if (::rename(current.c_str(), previous.c_str()) != 0) return Error::io(previous, errno);
  return {};
}

}  // namespace

fs::path folder(const fs::path& home) { return core::places::log_folder(home); }

void event(std::string_view kind, const Json& fields) {
  auto home = core::path::home_dir();
  if (!home) return;
  (void)write_in(*home, kind, fields, core::time::now_ms());
}

core::Result<void> write_in(const fs::path& home, std::string_view kind, const Json& fields, std::int64_t at_ms) {
  const auto dir = folder(home);
  if (int err = core::make_folder_chain(dir, 0777)) return Error::io(dir, err);
  TRY(rotate_if_large(dir));

  Json line = Json::object();
  line["at_ms"] = at_ms;
  line["kind"] = std::string(kind);
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) line[key] = value;
  }
  auto text = redact(TRY(core::to_text(line)), home);
  text += '\n';

  const auto path = dir / kCurrent;
  // Not blocking on a FIFO put in the log's place, and never writing through a link.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return Error::io(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::io(path, errno);
  if (!S_ISREG(st.st_mode)) return Error::io(path, EINVAL);
  // The line and its line feed in one write: an appending write of a regular file is placed
  // whole at the end, so two programs logging at once never interleave their lines.
  if (int err = files::write_all(fd.get(), text)) return Error::io(path, err);
  return {};
}

namespace {

// Bytes that end a path in a text: blanks, quotes, brackets and the punctuation set around a
// path. Every other byte but "/" may be part of a name.
bool ends_a_path(char c) {
  constexpr std::string_view kEnds = " \t\n\r\f\v\"'`,;:()[]{}<>=|\\";
  return kEnds.find(c) != std::string_view::npos;
}

// `text` with every occurrence of `place` that stands as whole components replaced by "~": it
// starts the text or follows a byte that ends a path, and ends the text, a component ("/") or
// the path. So "/home/al" is masked in "/home/al/x" but neither in "/home/alice" nor in
// "/data/home/al".
std::string mask(std::string_view text, std::string_view place) {
  while (place.size() > 1 && place.back() == '/') place.remove_suffix(1);
  if (place.size() <= 1) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(place); at != std::string_view::npos; at = text.find(place, at + 1)) {
    const std::size_t end = at + place.size();
    const bool starts = at == 0 || ends_a_path(text[at - 1]);
    const bool whole = end == text.size() || text[end] == '/' || ends_a_path(text[end]);
    if (at < from || !starts || !whole) continue;
    out.append(text.substr(from, at - from));
    out += '~';
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string redact(std::string_view text, const fs::path& home) {
  std::string out = mask(text, home.native());
  // A home reached through a link shows up by its resolved path as well.
  std::error_code ec;
  const fs::path resolved = fs::canonical(home, ec);
  if (!ec && resolved != home) out = mask(out, resolved.native());
  return out;
}

namespace {

// The whole text of a regular file that is valid UTF-8; none otherwise.
std::optional<std::string> read_text(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > kMaxReadBytes && ::lseek(fd.get(), st.st_size - kMaxReadBytes, SEEK_SET) < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxReadBytes)) break;
  }
  if (st.st_size > kMaxReadBytes) {
    // Started mid-file: the first, partial line is not one of the log's lines.
    auto first_end = text.find('\n');
    text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
  }
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void append_lines(std::deque<std::string>& out, std::string_view text, std::size_t count) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (out.size() > count) out.pop_front();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<std::string> tail(const fs::path& home, std::size_t count) {
  std::deque<std::string> lines;
  if (count == 0) return {};
  const auto dir = folder(home);
  for (const char* name : {kPrevious, kCurrent}) {
    if (auto text = read_text(dir / name)) append_lines(lines, *text, count);
  }
  return {lines.begin(), lines.end()};
}

}  // namespace quorvel::ops::applog
