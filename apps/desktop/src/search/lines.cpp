#include "search/lines.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace quorvel::desktop::search {

namespace {

void lowercase(const char* from, char* to, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    to[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c + ('a' - 'A') : c);
  }
}

std::size_t offset(const void* at, const char* base) { return static_cast<std::size_t>(static_cast<const char*>(at) - base); }

}  // namespace

LineSource::LineSource(int fd, std::optional<std::string> needle, std::size_t block, std::size_t max_line,
                       std::function<bool()> stop)
    : fd_(fd),
      needle_(std::move(needle)),
      max_line_(std::max(max_line, block)),
      stop_(std::move(stop)),
      // Not cleared: only bytes read are looked at (the parser reads the padding but pays it
      // no heed), and clearing would touch every page of a buffer most transcripts barely use.
      raw_(new char[block + kPadding]),
      size_(block) {
  if (needle_ && needle_->empty()) needle_.reset();
  if (needle_) lower_.reset(new char[block + kPadding]);
}

LineSource::~LineSource() = default;

LineSource::Step LineSource::next(std::string_view& line) {
  if (!needle_) return next_any(line);
  // Lines end at line feeds, so none can hold a needle that has one.
  if (needle_->find('\n') != std::string::npos) return Step::end;
  return next_with_needle(line);
}

LineSource::Step LineSource::next_any(std::string_view& line) {
  while (true) {
    if (!skipping_ || pass_overlong_line()) {
      const void* feed = std::memchr(raw_.get() + scanned_, '\n', end_ - scanned_);
      if (feed) {
        const std::size_t at = offset(feed, raw_.get());
        line = take_line(at, at + 1);
        return Step::line;
      }
      scanned_ = end_;
      if (eof_ && begin_ < end_) {
        line = take_line(end_, end_);
        return Step::line;
      }
    }
    if (eof_) return Step::end;
    if (!fill()) return stopped_ ? Step::stopped : Step::failed;
  }
}

LineSource::Step LineSource::next_with_needle(std::string_view& line) {
  while (true) {
    if ((!skipping_ || pass_overlong_line()) && (matched_ || find_needle())) {
      const void* feed = std::memchr(raw_.get() + scanned_, '\n', end_ - scanned_);
      if (feed) {
        const std::size_t at = offset(feed, raw_.get());
        line = take_line(at, at + 1);
        return Step::line;
      }
      scanned_ = end_;
      if (eof_) {
        line = take_line(end_, end_);
        return Step::line;
      }
    }
    if (eof_) return Step::end;
    if (!fill()) return stopped_ ? Step::stopped : Step::failed;
  }
}

// Looks for the needle in what is held and not yet searched. Found, the line holding it starts
// at begin_; not found, every line that ended before the last line feed is let go.
bool LineSource::find_needle() {
  const std::size_t n = needle_->size();
  const void* found = end_ - search_from_ >= n
                          ? ::memmem(lower_.get() + search_from_, end_ - search_from_, needle_->data(), n)
                          : nullptr;
  const std::size_t until = found ? offset(found, lower_.get()) : end_;
  if (scanned_ < until) {
    if (const void* feed = ::memrchr(raw_.get() + scanned_, '\n', until - scanned_)) begin_ = offset(feed, raw_.get()) + 1;
  }
  if (!found) {
    scanned_ = end_;
    // The needle may begin in the last bytes and end in the next read.
    search_from_ = std::max(begin_, end_ >= n - 1 ? end_ - (n - 1) : 0);
    return false;
  }
  // The needle holds no line feed, so neither does the line up to its end.
  scanned_ = std::max(scanned_, until + n);
  matched_ = true;
  return true;
}

// Lets go of the overlong line up to its line feed; false while none has been read yet.
bool LineSource::pass_overlong_line() {
  const void* feed = std::memchr(raw_.get() + scanned_, '\n', end_ - scanned_);
  if (!feed) {
    begin_ = scanned_ = search_from_ = end_;
    return false;
  }
  begin_ = scanned_ = search_from_ = offset(feed, raw_.get()) + 1;
  skipping_ = false;
  return true;
}

std::string_view LineSource::take_line(std::size_t end, std::size_t next) {
  const std::string_view line(raw_.get() + begin_, end - begin_);
  capacity_ = size_ + kPadding - begin_;
  begin_ = scanned_ = search_from_ = next;
  matched_ = false;
  return line;
}

// Reads more after what is held; false when the read failed or the source was stopped.
bool LineSource::fill() {
  if (stopped_ || (stop_ && stop_())) {
    stopped_ = true;
    return false;
  }
  compact();
  if (end_ == size_) {
    if (size_ < max_line_) {
      grow();
    } else {
      // All that is held is one line without its end yet: too long to keep.
      skipping_ = true;
      matched_ = false;
      begin_ = end_ = scanned_ = search_from_ = 0;
    }
  }
  const ssize_t n = read_data();
  if (n < 0) return false;
  if (n == 0) eof_ = true;
  const auto got = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  if (lower_) lowercase(raw_.get() + end_, lower_.get() + end_, got);
  end_ += got;
  return true;
}

// Reads at offset_ into the free part of the buffer, up to the next hole; a hole is passed over
// and held as one zero byte. Gives the bytes held, 0 at the file's end, -1 when a read failed.
ssize_t LineSource::read_data() {
  if (offset_ >= data_end_) {
    const off_t data = ::lseek(fd_, offset_, SEEK_DATA);
    if (data < 0) {
      struct stat st {};
      if (errno != ENXIO || ::fstat(fd_, &st) != 0) {
        // A file system that can't tell holes: read everything.
        data_end_ = std::numeric_limits<off_t>::max();
      } else {
        if (offset_ >= st.st_size) return 0;
        // A hole runs to the end.
        offset_ = data_end_ = st.st_size;
        raw_[end_] = '\0';
        return 1;
      }
    } else {
      const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
      data_end_ = hole < 0 ? std::numeric_limits<off_t>::max() : hole;
      if (data > offset_) {
        offset_ = data;
        raw_[end_] = '\0';
        return 1;
      }
    }
  }
  const auto wanted = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(size_ - end_), data_end_ - offset_));
  ssize_t n;
  do n = ::pread(fd_, raw_.get() + end_, wanted, offset_);
  while (n < 0 && errno == EINTR);
  if (n > 0) offset_ += n;
  return n;
}

void LineSource::compact() {
  if (begin_ == 0) return;
  std::memmove(raw_.get(), raw_.get() + begin_, end_ - begin_);
  if (lower_) std::memmove(lower_.get(), lower_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  scanned_ -= begin_;
  search_from_ -= begin_;
  begin_ = 0;
}

void LineSource::grow() {
  const std::size_t size = std::min(size_ * 2, max_line_);
  auto bigger = [&](const std::unique_ptr<char[]>& old) {
    std::unique_ptr<char[]> buffer(new char[size + kPadding]);
    std::memcpy(buffer.get(), old.get(), end_);
    return buffer;
  };
  raw_ = bigger(raw_);
  if (lower_) lower_ = bigger(lower_);
  size_ = size;
}

}  // namespace quorvel::desktop::search
