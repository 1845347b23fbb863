#pragma once
// Typed reading of one transcript line into the records of usage.h, with the refusal rules of
// those records: a listed key given twice in one object, or holding a value of another type,
// refuses the whole line; unlisted keys are skipped unread and may repeat.

#include <cstddef>
#include <memory>
#include <string_view>

#include "quorvel/adapters/usage.h"

namespace quorvel::adapters::usage::detail {

// Bytes that must be readable after a line handed to `LineParser` (the JSON parser reads ahead
// in blocks; what those bytes hold does not matter).
inline constexpr std::size_t kLinePadding = 64;

// Holds the parser's buffers from line to line. One per thread.
class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // `capacity` is the number of readable bytes from `line.data()` on, at least
  // `line.size() + kLinePadding`. False (and `out` unspecified) when the line can't be read.
  bool claude(std::string_view line, std::size_t capacity, ClaudeLine& out);
  bool codex(std::string_view line, std::size_t capacity, CodexLine& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::adapters::usage::detail
