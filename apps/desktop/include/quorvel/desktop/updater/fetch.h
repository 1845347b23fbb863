#pragma once
// The updater's two requests, made with libcurl: the feed, read into memory, and the archive,
// written to an open file. Certificates and host names are always checked; proxies are those
// libcurl reads from the environment. A redirect is followed only to an https address. Each
// call blocks its thread: run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::updater {

struct Transport {
  // Whether the first address may be plain http (tests serve from the loopback); off in the
  // program. Redirects are https-only either way.
  bool allow_http = false;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds feed_timeout = std::chrono::seconds(60);
  // A download that moves less than one byte a second for this long is given up.
  std::chrono::seconds stall = std::chrono::seconds(60);
  // A download still going after this long is given up, however it trickles.
  std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
  std::size_t max_feed_bytes = 1 << 20;
  // The most an archive may hold: a few times the program's own size. A feed that states a
  // smaller size bounds it further.
  std::uint64_t max_archive_bytes = std::uint64_t{64} << 20;
};

// A response's body.
struct Body {
  std::string bytes;
};

// The body of the feed at `url`, asked for as JSON. Fails with "cannot read the update feed:
// {reason}" (no connection, a status of 400 or more, a body over the limit, ...).
ops::TextResult<Body> fetch_feed(const std::string& url, const Transport& transport);

// Writes the archive at `url`, asked for with "Accept: application/octet-stream", to `fd` from
// its current offset; gives the number of bytes written. At most `stated` bytes (the size the
// feed gives, when it gives one) and never more than `transport.max_archive_bytes` are taken,
// within `transport.download_timeout`. Fails with "cannot download the update: {reason}" (one
// reason is "it is larger than N bytes"); what was written stays in the file.
ops::TextResult<std::uint64_t> download(const std::string& url, int fd, const Transport& transport,
                                        std::optional<std::uint64_t> stated = std::nullopt);

}  // namespace quorvel::desktop::updater
