/*
 * Reads one HTTP request from a socket and writes responses and server-sent events back.
 * `read_request` collects the head, parses it, works out the body's length and then reads just
 * that much. A refusal carries the status to answer with, while an empty result means that the
 * connection ended too early for any answer. Both `respond` and event streams send through
 * `write_all`.
 */
#include "http.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

namespace quorvel::desktop::testhost {
namespace {

std::string lower(std::string text) {
  // Taken as `unsigned char` because `std::tolower` is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of `name` in a list of "a=b" pairs split by `separator`.
std::optional<std::string> pair_value(std::string_view list, char separator, std::string_view name) {
  while (!list.empty()) {
    auto end = list.find(separator);
    // Cookies are separated by "; ", so the blank before the second name has to go.
    auto pair = trim(list.substr(0, end));
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Reads until the blank line that ends the head; what was read past it stays in `buffer`.
Result<std::optional<std::size_t>, Refusal> read_head(int fd, std::string& buffer) {
  char chunk[8192];
  for (;;) {
    // The whole buffer is searched each time, which finds a blank line that was split between two
    // reads.
    auto end = buffer.find("\r\n\r\n");
    // The limit holds for a head still being read and for one that arrived complete, so a client
    // can't make the buffer grow without end.
    if (end == std::string::npos ? buffer.size() > kMaxHead : end > kMaxHead) {
      return Refusal{431, "Request Header Fields Too Large"};
    }
    if (end != std::string::npos) return std::optional<std::size_t>(end);
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed connection and a read error both count as the client having left.
    if (n <= 0) return std::optional<std::size_t>();
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// "GET /a?token=x HTTP/1.1" gives the method "GET", the path "/a" and the query "token=x". The
// path stays as sent, without decoding.
Result<void, Refusal> parse_head(std::string_view head, Request& request) {
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // With a single space both searches find the same place, which means that the target or the
  // version is missing.
  if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1).substr(0, 5) != "HTTP/") {
    return Refusal{400, "Bad Request"};
  }
  request.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
  for (std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2); !rest.empty();) {
    auto end = rest.find("\r\n");
    auto header = rest.substr(0, end);
    auto colon = header.find(':');
    if (colon == std::string_view::npos) return Refusal{400, "Bad Request"};
    // Names are stored in lower case, so lookups don't depend on the client's spelling; a repeated
    // header replaces the earlier one.
    request.headers[lower(std::string(header.substr(0, colon)))] = std::string(trim(header.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return {};
}

Result<std::size_t, Refusal> content_length(const Request& request) {
  // The body is read by its length alone, so an encoding such as chunked can't be followed.
  if (request.header("transfer-encoding")) return Refusal{501, "Not Implemented"};
  const auto* value = request.header("content-length");
  if (!value) return std::size_t{0};
  // At most 12 digits and nothing else, so `stoull` below can neither throw nor overflow.
  if (value->empty() || value->size() > 12 || !std::all_of(value->begin(), value->end(), ::isdigit)) {
    return Refusal{400, "Bad Request"};
  }
  auto n = std::stoull(*value);
  if (n > kMaxBody) return Refusal{413, "Content Too Large"};
  return static_cast<std::size_t>(n);
}

}  // namespace

// `name` must be in lower case, as `parse_head` stores it. The pointer is valid only while the
// request keeps its headers unchanged.
const std::string* Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

std::optional<std::string> Request::query_value(std::string_view name) const { return pair_value(query, '&', name); }

std::optional<std::string> Request::cookie(std::string_view name) const {
  const auto* cookies = header("cookie");
  return cookies ? pair_value(*cookies, ';', name) : std::nullopt;
}

Result<std::optional<Request>, Refusal> read_request(int fd) {
  std::string buffer;
  auto end = TRY(read_head(fd, buffer));
  if (!end) return std::optional<Request>();
  Request request;
  TRY(parse_head(std::string_view(buffer).substr(0, *end), request));
  auto length = TRY(content_length(request));
  // Skips the four bytes of the blank line; what came in with the head is the start of the body.
  // With a length of 10 and 4 bytes here, the loop asks for 6 more.
  request.body = buffer.substr(*end + 4);
  char chunk[65536];
  while (request.body.size() < length) {
    ssize_t n = recv(fd, chunk, std::min(sizeof chunk, length - request.body.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::optional<Request>();
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  // Cuts off bytes beyond the stated length; each connection serves one request, so they are not
  // kept.
  request.body.resize(std::min(request.body.size(), length));
  return std::optional<Request>(std::move(request));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // `MSG_NOSIGNAL` turns a vanished client into an error; otherwise SIGPIPE would by default end
    // the process. `send` may take only part, so the loop goes on with the rest.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `extra` holds complete header lines, each with its own "\r\n", because the blank line that ends
// the head follows directly.
bool respond(int fd, int status, std::string_view reason, std::string_view type, std::string_view body,
             std::string_view extra) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!type.empty()) head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  head += std::string(extra) + "\r\n";
  return write_all(fd, head) && write_all(fd, body);
}

// A line break in the name or the data would start a field of its own.
std::string sse_event(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  for (char c : name) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\n";
  for (;;) {
    // Each line of the data gets a field of its own, which the client joins again: "a\nb" is sent
    // as "data: a" and "data: b". Empty data still gives one empty field.
    auto end = data.find_first_of("\r\n");
    out += "data: " + std::string(data.substr(0, end)) + "\n";
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  // The extra line break makes the blank line that ends the event.
  return out + "\n";
}

}  // namespace quorvel::desktop::testhost
