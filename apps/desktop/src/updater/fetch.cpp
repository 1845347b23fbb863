/*
 * Fetches the update feed into memory and the update archive into an open file, with a fresh
 * libcurl handle for each call. fetch_feed and download each build a Sink and an error buffer on
 * their own stack, pass both to set_common, add their own time limits and then call perform. While
 * perform blocks, libcurl hands the body piece by piece to take_bytes, which holds it to the size
 * limit and notes in the Sink why it stopped. perform turns that note, or else libcurl's own
 * error, into the text that the caller prefixes.
 */
#include "quorvel/desktop/updater/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "quorvel/core/error.h"

namespace quorvel::desktop::updater {
namespace {

// Where a transfer's bytes go, and why it was stopped from our side.
struct Sink {
  std::string* text = nullptr;  // the feed
  int fd = -1;                  // the archive
  // The most bytes taken in total; a body of exactly this size still passes.
  std::uint64_t limit = 0;
  std::uint64_t written = 0;
  std::string stopped;
};

// libcurl ends the transfer when the count returned differs from the count it gave, so returning 0
// is how a piece is refused. The limit is tested before anything is stored: with a limit of 10 and
// 8 bytes written, a piece of 3 is refused whole.
std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink.written + n > sink.limit) {
    sink.stopped = "it is larger than " + std::to_string(sink.limit) + " bytes";
    return 0;
  }
  if (sink.text) sink.text->append(data, n);
  for (std::size_t done = 0; sink.fd >= 0 && done < n;) {
    const ssize_t w = ::write(sink.fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      sink.stopped = "cannot write it: " + core::os_error_text(w < 0 ? errno : ENOSPC);
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  sink.written += n;
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

CURL* new_handle() {
  static std::once_flag once;
  // Not thread-safe by itself, so only ever once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

// Sets what every request of the updater shares.
void set_common(CURL* c, const std::string& url, const Transport& t, curl_slist* headers, Sink& sink, char* error) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // allow_http opens only the first address to plain http; a redirect must lead to https either
  // way.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, t.allow_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Turns a status of 400 or above into an error, so a server's error page is not taken for the
  // feed or the archive.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect_timeout.count()));
  // libcurl copies the address but keeps plain pointers to the header list, the sink and the error
  // buffer, so all three must outlive perform.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
}

// Runs the prepared transfer; the reason it failed otherwise.
ops::TextResult<void> perform(CURL* c, const Sink& sink, const char* error) {
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return {};
  // Comes first because a stop in take_bytes reaches here as libcurl's general write error, which
  // says nothing of the cause.
  if (!sink.stopped.empty()) return sink.stopped;
  if (code == CURLE_FILESIZE_EXCEEDED) return "it is larger than " + std::to_string(sink.limit) + " bytes";
  return std::string(error[0] != '\0' ? error : curl_easy_strerror(code));
}

}  // namespace

ops::TextResult<Body> fetch_feed(const std::string& url, const Transport& transport) {
  std::unique_ptr<CURL, CurlDeleter> c(new_handle());
  if (!c) return std::string("cannot read the update feed: the HTTP client can't be started");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
  Body body;
  Sink sink{&body.bytes, -1, transport.max_feed_bytes, 0, {}};
  char error[CURL_ERROR_SIZE] = {};
  set_common(c.get(), url, transport, headers.get(), sink, error);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(transport.feed_timeout.count()));
  if (auto done = perform(c.get(), sink, error); !done) return "cannot read the update feed: " + done.error();
  return body;
}

ops::TextResult<std::uint64_t> download(const std::string& url, int fd, const Transport& transport,
                                        std::optional<std::uint64_t> stated) {
  std::unique_ptr<CURL, CurlDeleter> c(new_handle());
  if (!c) return std::string("cannot download the update: the HTTP client can't be started");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/octet-stream"));
  // The stated size can lower the limit but not raise it: with a maximum of 300, a stated 200
  // gives 200 and a stated 500 gives 300.
  const std::uint64_t limit = std::min(stated.value_or(transport.max_archive_bytes), transport.max_archive_bytes);
  Sink sink{nullptr, fd, limit, 0, {}};
  char error[CURL_ERROR_SIZE] = {};
  set_common(c.get(), url, transport, headers.get(), sink, error);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(transport.stall.count()));
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(transport.download_timeout.count()));
  // A server that states a larger length is refused before its body comes.
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  if (auto done = perform(c.get(), sink, error); !done) return "cannot download the update: " + done.error();
  return sink.written;
}

}  // namespace quorvel::desktop::updater
