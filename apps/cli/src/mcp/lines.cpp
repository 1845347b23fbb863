#include "mcp/lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp/server.h"
#include "quorvel/core/text.h"

namespace quorvel::cli::mcp {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The deepest nesting of arrays and objects read. Copying and writing a value recurse once per
// level, so a line of a million brackets would otherwise exhaust the stack.
constexpr std::size_t kMaxDepth = 128;

bool nested_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // The agent closed its end or the output failed: the reply is dropped and the loop goes on.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LineReader::LineReader(int fd, std::size_t max_bytes) : fd_(fd), max_bytes_(max_bytes), buffer_(kChunk) {}

bool LineReader::fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

std::optional<Line> LineReader::next() {
  Line line;
  std::size_t counted = 0;  // bytes of this line seen so far, kept or not
  bool any = false;
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (!any) return std::nullopt;
      return line;  // the last line, without a line feed
    }
    any = true;
    const char* begin = buffer_.data() + start_;
    const void* found = std::memchr(begin, '\n', end_ - start_);
    std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 1 : end_ - start_;
    counted += take;
    if (counted > max_bytes_) {
      line.too_long = true;
      line.text.clear();
      line.text.shrink_to_fit();
    } else {
      line.text.append(begin, found ? take - 1 : take);
    }
    start_ += take;
    if (found) return line;
  }
}

void serve(Server& server, int in_fd, int out_fd) {
  LineReader reader(in_fd);
  while (auto line = reader.next()) {
    std::optional<core::Json> reply;
    if (line->too_long) {
      reply = error(nullptr, -32600, "request too large");
    } else {
      // A line that is not UTF-8 is not JSON: it is answered like any other unreadable line, so
      // the session goes on with the next one.
      const bool unreadable = !core::text::is_valid_utf8(line->text);
      if (!unreadable && core::text::trim(line->text).empty()) continue;
      core::Json message = unreadable || nested_too_deep(line->text) ? core::Json(core::Json::value_t::discarded)
                                                                     : core::Json::parse(line->text, nullptr, false);
      if (message.is_discarded()) reply = error(nullptr, -32700, "parse error");
      else if (message.is_array()) reply = error(nullptr, -32600, "batches aren't supported");
      else reply = server.handle(message);
    }
    if (reply) write_all(out_fd, encode(*reply) + "\n");
  }
}

}  // namespace quorvel::cli::mcp
