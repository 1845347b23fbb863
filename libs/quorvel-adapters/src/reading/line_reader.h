#pragma once
// Reading a stream of bytes line by line through a small buffer, so that a line of any length
// is taken in pieces of a chosen size and never has to be held whole.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "quorvel/core/fd.h"

namespace quorvel::adapters::lines {

// A stream of bytes: `read` gives the count read, 0 at the end, -1 on an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(char* out, std::size_t size) = 0;
};

inline long read_fd(int fd, char* out, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(core::Fd fd) : fd_(std::move(fd)) {}
  long read(char* out, std::size_t size) override { return read_fd(fd_.get(), out, size); }

 private:
  core::Fd fd_;
};

// A reader of lines over a source, through a buffer of 8 KiB.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}

  // Appends to `line` the bytes up to and including the next "\n", at most `max` of them.
  // Gives the count appended (0 at the end of the input), or -1 on a read error.
  long read_line(std::string& line, std::size_t max) {
    std::size_t taken = 0;
    while (taken < max) {
      if (pos_ == len_) {
        long n = source_.read(buffer_, sizeof buffer_);
        if (n < 0) return -1;
        if (n == 0) break;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      std::size_t avail = std::min(len_ - pos_, max - taken);
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', avail);
      std::size_t count = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
      line.append(start, count);
      pos_ += count;
      taken += count;
      if (nl) break;
    }
    return static_cast<long>(taken);
  }

 private:
  ByteSource& source_;
  char buffer_[8'192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace quorvel::adapters::lines
