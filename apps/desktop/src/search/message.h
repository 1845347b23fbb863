#pragma once
// Reads one transcript line as JSON and picks out what a search needs of it: the session it
// names and, when it is a user's or an assistant's message, the message text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/desktop/search.h"

namespace quorvel::desktop::search {

// A message found on a line.
struct LineMessage {
  std::string_view role;  // "user" or "assistant"
  std::string text;       // never empty
  std::optional<std::int64_t> at_ms;
  std::optional<std::string> cwd;
};

// One parser, kept for a whole search so that its buffers are reused. Where an object names a
// key twice, the last value counts.
class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // Parses `line` in place; `capacity` readable bytes follow its start, at least 64 more than
  // the line. False when the line is not exactly one JSON value (in valid UTF-8).
  bool parse(std::string_view line, std::size_t capacity);

  // Of the line parsed last, which must have parsed:
  // its "sessionId"; none when the read fails (the line is no object, or the value is neither
  // text nor null).
  std::optional<Probe> probe() const;
  // a Claude Code message: "type" user or assistant, text from "/message/content".
  std::optional<LineMessage> claude_message() const;
  // a Codex message: "type" response_item and a "payload" of type message with role user or
  // assistant, text from the payload's "content".
  std::optional<LineMessage> codex_message() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::desktop::search
