#pragma once
// Splits an open transcript into lines at the line-feed byte, reading it in blocks, never whole.
// Holes of a sparse file are not read: each is held as one zero byte, which keeps it inside its
// line and leaves that line as unparsable as its zeros would.
//
// With a needle it hands out only the lines whose bytes, ASCII capitals lowercased, contain the
// needle: a lowercased copy of what is held is kept beside it and searched as a whole, so lines
// without the needle are passed over without being looked at one by one. Every line handed out
// is followed by `kPadding` readable bytes, so a JSON parser can read it in place.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::desktop::search {

class LineSource {
 public:
  // The first read asks for `block` bytes; the buffer grows to hold the longest line.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // Lines of this many bytes or more are passed over without being held, so that no file can
  // take all memory.
  static constexpr std::size_t kMaxLine = std::size_t{64} << 20;
  static constexpr std::size_t kPadding = 64;

  enum class Step { line, end, failed, stopped };

  // Lines of the open regular file `fd` (not owned), read from its start. `needle`, when given,
  // is lower-case ASCII bytes. `stop`, when given, is asked before every read; when it answers
  // true the source hands out `stopped` from then on.
  explicit LineSource(int fd, std::optional<std::string> needle = std::nullopt, std::size_t block = kBlock,
                      std::size_t max_line = kMaxLine, std::function<bool()> stop = {});
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line (without its line feed; the last line may lack one), valid until the next
  // call. `failed` when a read failed and `stopped` when `stop` said so: the lines before were
  // handed out.
  Step next(std::string_view& line);
  // Readable bytes from the start of the last line handed out (line, padding and beyond).
  std::size_t capacity() const { return capacity_; }

 private:
  Step next_any(std::string_view& line);
  Step next_with_needle(std::string_view& line);
  bool find_needle();
  bool pass_overlong_line();
  std::string_view take_line(std::size_t end, std::size_t next);
  bool fill();
  ssize_t read_data();
  void compact();
  void grow();

  int fd_;
  std::optional<std::string> needle_;
  std::size_t max_line_;
  std::function<bool()> stop_;
  std::unique_ptr<char[]> raw_;
  std::unique_ptr<char[]> lower_;  // raw_ with ASCII capitals lowercased; only with a needle
  std::size_t size_;               // usable bytes of each buffer, the padding not counted
  std::size_t begin_ = 0;          // start of the line not yet handed out
  std::size_t end_ = 0;            // bytes held
  std::size_t scanned_ = 0;        // [begin_, scanned_) holds no line feed
  std::size_t search_from_ = 0;    // where the needle is looked for next
  std::size_t capacity_ = 0;
  bool matched_ = false;           // the line at begin_ holds the needle
  bool skipping_ = false;          // inside a line longer than max_line_
  bool eof_ = false;
  bool stopped_ = false;
  off_t offset_ = 0;    // where the next read starts in the file
  off_t data_end_ = 0;  // where the data that holds offset_ ends; a hole or the file's end follows
};

}  // namespace quorvel::desktop::search
