#pragma once
// Splits an open file into lines at the line-feed byte, reading it in blocks, never whole. A
// line handed out is followed by `kLinePadding` readable bytes, so the JSON parser can read it
// in place.

#include <cstddef>
#include <memory>
#include <string_view>

namespace quorvel::adapters::usage::detail {

class LineReader {
 public:
  // The first read asks for `block` bytes; the buffer grows to hold the longest line.
  static constexpr std::size_t kBlock = 8192;
  // Longer lines are passed over without being held (they would only take memory: no agent
  // writes usage records of that size).
  static constexpr std::size_t kMaxLine = std::size_t{64} << 20;

  enum class Step { line, end, failed };

  explicit LineReader(int fd, std::size_t block = kBlock, std::size_t max_line = kMaxLine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line (without its line feed; the last line may lack one). `line` stays valid until
  // the next call. On `failed`, `error()` is the read's errno.
  Step next(std::string_view& line);
  // Readable bytes from the start of the last line handed out (line, padding and beyond).
  std::size_t capacity() const { return capacity_; }
  int error() const { return errno_; }

 private:
  bool fill();
  void grow();

  int fd_;
  std::size_t max_line_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;   // usable bytes of buffer_, the padding not counted
  std::size_t begin_ = 0;
  std::size_t scanned_ = 0;  // bytes from begin_ on known to hold no line feed
  std::size_t end_ = 0;
  std::size_t capacity_ = 0;
  bool eof_ = false;
  bool skipping_ = false;    // inside a line longer than max_line_
  int errno_ = 0;
};

}  // namespace quorvel::adapters::usage::detail
