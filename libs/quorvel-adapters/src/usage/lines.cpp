/*
 * Hands out the lines of a file descriptor one at a time from a single buffer whose unread bytes
 * lie between `begin_` and `end_`. `next` searches those bytes for a line feed and calls `fill`
 * when there is none; `fill` moves the unread bytes to the front, enlarges a full buffer through
 * `grow` and reads more. Because the buffer is moved and replaced this way, a line must be used
 * before the next call. A line that fills the buffer at its size limit is dropped piece by piece
 * until its line feed turns up.
 */
#include "usage/lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "usage/parse.h"

namespace quorvel::adapters::usage::detail {

LineReader::LineReader(int fd, std::size_t block, std::size_t max_line)
    : fd_(fd), max_line_(std::max(max_line, block)), buffer_(new char[block + kLinePadding]), size_(block) {}

LineReader::~LineReader() = default;

LineReader::Step LineReader::next(std::string_view& line) {
  while (true) {
    if (begin_ + scanned_ < end_) {
      const char* from = buffer_.get() + begin_ + scanned_;
      // Starts after the bytes already searched, so a long line arriving over many reads is not
      // searched from its start each time.
      const void* feed = std::memchr(from, '\n', end_ - begin_ - scanned_);
      if (feed) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
        const bool skipped = skipping_;
        skipping_ = false;
        line = std::string_view(buffer_.get() + begin_, at - begin_);
        capacity_ = size_ + kLinePadding - begin_;
        begin_ = at + 1;
        scanned_ = 0;
        // This was only the tail of an overlong line; go on to the line after it.
        if (skipped) continue;
        return Step::line;
      }
      scanned_ = end_ - begin_;
    }
    if (eof_) {
      if (begin_ < end_ && !skipping_) {
        line = std::string_view(buffer_.get() + begin_, end_ - begin_);
        capacity_ = size_ + kLinePadding - begin_;
        begin_ = end_;
        scanned_ = 0;
        return Step::line;
      }
      return Step::end;
    }
    if (!fill()) return Step::failed;
  }
}

bool LineReader::fill() {
  if (skipping_) {
    // Everything held belongs to the overlong line.
    begin_ = end_ = scanned_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full after the move, so one unfinished line takes up all the usable bytes.
  if (end_ == size_) {
    if (size_ >= max_line_) {
      skipping_ = true;
      begin_ = end_ = scanned_ = 0;
    } else {
      grow();
    }
  }
  ssize_t n;
  do n = ::read(fd_, buffer_.get() + end_, size_ - end_);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    errno_ = errno;
    return false;
  }
  // The end is only noted here; `next` then hands out what is left as the last line.
  if (n == 0) eof_ = true;
  else end_ += static_cast<std::size_t>(n);
  return true;
}

void LineReader::grow() {
  // Doubles up to the limit: with the defaults 8192, 16384 and so on to 64 MiB.
  const std::size_t size = std::min(size_ * 2, max_line_);
  std::unique_ptr<char[]> bigger(new char[size + kLinePadding]);
  std::memcpy(bigger.get(), buffer_.get(), end_);
  buffer_ = std::move(bigger);
  size_ = size;
}

}  // namespace quorvel::adapters::usage::detail
