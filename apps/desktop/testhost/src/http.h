#pragma once
// The little HTTP/1.1 the test host speaks: one request per connection, read whole, answered
// whole or as a stream of server-sent events.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::testhost {

inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

struct Request {
  std::string method;
  std::string path;   // the target before any "?"
  std::string query;  // after the "?", undecoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  const std::string* header(const std::string& name) const;
  // The value of `name` in the query, or in the Cookie header; undecoded.
  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::string> cookie(std::string_view name) const;
};

// An HTTP status with its text, for a request that can't be read: 400, 413, 431, 501.
struct Refusal {
  int status;
  std::string reason;
};

// Reads one request from the connected socket `fd`: the head (at most `kMaxHead` bytes) and a
// body of Content-Length bytes (at most `kMaxBody`). Gives no value when the peer left first.
Result<std::optional<Request>, Refusal> read_request(int fd);

// Writes all of `data`; false when the peer has gone. Never raises SIGPIPE.
bool write_all(int fd, std::string_view data);

// A whole response with Content-Length and "Connection: close"; `extra` holds header lines
// each ending in "\r\n".
bool respond(int fd, int status, std::string_view reason, std::string_view type, std::string_view body,
             std::string_view extra = "");

// One server-sent event: "event: {name}" and one "data:" line per line of `data`.
std::string sse_event(std::string_view name, std::string_view data);

}  // namespace quorvel::desktop::testhost
