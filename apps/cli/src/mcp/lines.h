#pragma once
// Reads standard input of the agent server one line at a time, holding at most a fixed number of
// bytes of any line so that a client cannot make the server grow without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli::mcp {

// The longest line, counted with its line feed, that is read.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

struct Line {
  std::string text;        // without its line feed; empty when too long
  bool too_long = false;   // the line went past the cap and its rest was discarded
};

// Lines of one descriptor. `next` gives none at the end of input or on a read error.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_bytes = kMaxLineBytes);
  std::optional<Line> next();

 private:
  bool fill();

  int fd_;
  std::size_t max_bytes_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Runs the line loop of the server over `in_fd` and `out_fd` until the input ends or cannot be
// read. A line that is not valid UTF-8 or not JSON is answered with a parse error (-32700, id
// null) and the loop goes on. Write errors are ignored.
class Server;
void serve(Server& server, int in_fd, int out_fd);

}  // namespace quorvel::cli::mcp
