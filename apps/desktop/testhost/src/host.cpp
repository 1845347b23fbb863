/*
 * Runs the application on a fake back end and serves it over HTTP, so that a test can call
 * commands, follow events and load the interface. `create` binds the command bodies, runs the
 * setup and opens the listener; `start` adds a main-loop thread and an accepting thread, which
 * gives each connection a thread of its own. Commands are posted to the main loop and answered
 * through a promise, while events go from `deliver` into a queue per stream. `mutex_` guards the
 * lists of connections, descriptors and streams, and the destructor depends on a strict order of
 * stopping, waking and joining.
 */
#include "quorvel/desktop/testhost/host.h"

#include "quorvel/desktop/program.h"
#include "quorvel/desktop/agent_requests.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/cleanup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "http.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/core/fd.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/system.h"
#include "quorvel/ops/managed.h"

namespace quorvel::desktop::testhost {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCookie = "quorvel_token";
// The longest an idle event stream sleeps, and so also about the longest it takes to notice a stop
// whose wake-up it missed.
constexpr auto kHeartbeat = 1s;

// Gives 64 hex digits for 32 random bytes; a byte 0xaf becomes "af".
std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // `getrandom` may be interrupted or return fewer bytes than asked, so the loop goes on from
  // `got` until the array is full.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop below indexes both texts by the length of `a`, so the lengths must match first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits are collected rather than returned on: 'a' ^ 'c' leaves 2 in `diff`, and no
  // later byte can clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// On success the caller owns the returned descriptor and `port` holds the chosen port; on failure
// the socket is closed and `port` is untouched.
ops::TextResult<int> listen_on_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "cannot make a socket: " + std::string(strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, which lets the kernel pick a free one; `getsockname` then reads
  // back which it was.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is made before `close`, which may change `errno`.
    std::string text = "cannot listen on 127.0.0.1: " + std::string(strerror(errno));
    close(fd);
    return text;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// "/ipc/main/get_settings" gives {"main", "get_settings"}; anything else no value.
std::optional<std::pair<std::string, std::string>> ipc_target(std::string_view path) {
  constexpr std::string_view kPrefix = "/ipc/";
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  auto slash = path.find('/');
  // Exactly one slash may follow the prefix: "/ipc/main" and "/ipc/main/a/b" both give no value.
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// A successful reply is already JSON and goes out unchanged; an error is plain text and has to be
// quoted to become a JSON string.
std::string reply_json(const shell::Reply& reply) {
  return reply.ok() ? reply.text() : core::json_quote(core::text::lossy(reply.text()));
}

// Appends `line` and a line break to `file` in one write, so lines of calls never mix.
ops::TextResult<void> append_line(const std::filesystem::path& file, std::string line) {
  line += '\n';
  // `O_APPEND` makes each write land at the current end of the file, even when several calls have
  // it open.
  core::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return "cannot open the record " + file.string() + ": " + strerror(errno);
  ssize_t n = ::write(fd.get(), line.data(), line.size());
  // A short write is reported rather than continued, since a second write could land after another
  // call's line.
  if (n != static_cast<ssize_t>(line.size())) return "cannot write the record " + file.string();
  return {};
}

std::string json_text(std::string_view text) { return core::json_quote(core::text::lossy(text)); }

// `copy_text` is asynchronous in the program; its stand-in keeps that shape.
runtime::Task<shell::Reply> record_copy(dispatch::Call call, std::filesystem::path file) {
  auto text = call.arg<std::string>(0);
  // Refused before the record is touched, so a refused copy leaves no line.
  if (text.empty() || text.size() > commands::kMaxClipboardBytes) {
    co_return shell::Reply::error(std::string(commands::kNothingToCopyText));
  }
  auto written = append_line(file, R"({"command":"copy_text","text":)" + json_text(text) + "}");
  co_return written ? dispatch::null_reply() : shell::Reply::error(written.error());
}

runtime::Task<shell::Reply> record_reveal(dispatch::Call call, std::filesystem::path file) {
  auto path = call.arg<std::string>(0);
  // The same check as the program's picks what would be shown; the record keeps both the path as
  // received and this result.
  auto shown = commands::reveal_target(*call.state, path);
  if (!shown) co_return shell::Reply::error(shown.error());
  auto written = append_line(file, R"({"command":"reveal","path":)" + json_text(path) + R"(,"shown":)" +
                                       json_text(shown->native()) + "}");
  co_return written ? dispatch::null_reply() : shell::Reply::error(written.error());
}

}  // namespace

// One open event stream: what waits to be written to it.
struct Host::Stream {
  std::string label;
  // Guards `pending`, which `deliver` fills on the main loop and `serve_events` empties on the
  // connection's thread.
  std::mutex mutex;
  // Signalled after an event is queued and when the host stops.
  std::condition_variable ready;
  std::deque<std::string> pending;
};

// Members are initialised in the order the class declares them: `app_` reads the configuration
// from `options_`, and `gate_` needs both `app_` and `dispatcher_`. Moving one of these in the
// header can break this.
Host::Host(Options options)
    : options_(std::move(options)), app_(options_.config), dispatcher_(app_), gate_(app_.config(), dispatcher_),
      token_(random_token()) {}

// A failure at any `TRY` destroys the half-made host, so the destructor must cope with no listener
// and no threads. The host lives on the heap and is handed out by pointer, which keeps the
// addresses captured by the callbacks below valid.
ops::TextResult<std::unique_ptr<Host>> Host::create(Options options) {
  auto host = std::unique_ptr<Host>(new Host(std::move(options)));
  for (const auto& window : host->app_.config().windows) TRY(host->app_.create_window(window));
  if (host->options_.program) {
    program::install_hooks();
    // Comes after `install_hooks`, because it takes the installed hooks and replaces just one of
    // them.
    host->install_intake();
    program::bind_commands(host->dispatcher_, host->app_.config());
    if (auto pause = host->options_.trash_pause) {
      commands::CleanupSeams seams;
      seams.executor.fs.before_rename = [pause = *pause] { std::this_thread::sleep_for(pause); };
      // Binds the clean-up commands again over the program's, now with the pause; before
      // `bind_commands` it would be overwritten.
      commands::bind_cleanup_commands(host->dispatcher_, std::move(seams));
    }
  }
  // The recorders and the held report also replace program bodies, so they too follow
  // `bind_commands`.
  if (host->options_.record) host->bind_recorders();
  // Set before the setup runs, so that whatever the setup reads of the policy comes from this
  // folder.
  if (host->options_.policy_root) ops::managed::set_policy_root(*host->options_.policy_root);
  if (host->options_.report) TRY(host->hold_report(*host->options_.report));
  // The program's own setup, with the installed background hooks, on this home and data folder.
  startup::SetupSeams seams;
  // The folders are copied into the callbacks, which therefore don't depend on `options_`.
  seams.context = [home = host->options_.home] { return adapters::Context::for_home(home); };
  seams.state_path = [data = host->options_.data_dir] { return data / "state.sqlite"; };
  host->app_.on_window_event([app = &host->app_](std::string_view label, shell::WindowEvent event) {
    startup::on_window_event(*app, label, event);
  });
  TRY(startup::setup(host->app_, {}, host->links_, std::move(seams)));
  TRY(host->app_.create_window(shell::menubar_window()));
  // Connections can queue in the kernel from here on, but none is accepted before `start`.
  host->listener_ = TRY(listen_on_loopback(host->port_));
  host->app_.set_event_sink([raw = host.get()](const shell::SentEvent& e) { raw->deliver(e); });
  return host;
}

// The program's intake, on a thread the host owns: the host ends before the process, so the
// intake must not outlive its application.
void Host::install_intake() {
  auto hooks = background::hooks();
  // Captures the host and fills its `intake_`, so this hook must be gone before the host is; the
  // destructor clears it.
  hooks.start_agent_requests = [this](adapters::Context, shell::App& app) {
    agent_requests::Seams seams;
    if (options_.intake_poll) seams.poll = *options_.intake_poll;
    intake_ = agent_requests::launch(app, std::move(seams));
  };
  background::install(std::move(hooks));
}

// `copy_text` and `reveal` over whatever bodies they had: checked as the program's, then written
// to the record.
void Host::bind_recorders() {
  dispatcher_.bind("copy_text", dispatch::AsyncBody([file = *options_.record](dispatch::Call call) {
                     return record_copy(std::move(call), file);
                   }));
  dispatcher_.bind("reveal", dispatch::AsyncBody([file = *options_.record](dispatch::Call call) {
                     return record_reveal(std::move(call), file);
                   }));
}

// Binds `last_report` over whatever body it had: the held text until a scan is kept.
ops::TextResult<void> Host::hold_report(const std::string& text) {
  // Parsing first and keeping the rewritten compact text means that `last_report` can hand it out
  // later without another check.
  auto parsed = core::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::string("the report is not a JSON object");
  auto compact = core::to_text(*parsed);
  if (!compact) return "the report can't be held: " + compact.error().message();
  dispatcher_.bind("last_report", dispatch::SyncBody([held = std::move(compact).value()](dispatch::Call& call) {
                     // Looked up on every call, so the held text gives way as soon as a scan is
                     // kept.
                     auto kept = commands::last_report(*call.state);
                     if (!kept) return shell::Reply::json(held);
                     return dispatch::json_reply([&](core::JsonWriter& w) { scan::write_json(w, *kept); });
                   }));
  return {};
}

// Call it once, after the last command body is bound: from here on the main loop may be using the
// dispatcher.
void Host::start() {
  loop_ = std::thread([this] { app_.run(); });
  acceptor_ = std::thread([this] { accept_loop(); });
}

Host::~Host() {
  // First, while the main loop still runs a scan the intake may be waiting for; and no later
  // host may start an intake through this one.
  if (options_.program) {
    // Assigning an empty `jthread` asks the old one to stop and joins it, so the intake is
    // finished past this line.
    intake_ = {};
    auto hooks = background::hooks();
    hooks.start_agent_requests = nullptr;
    background::install(std::move(hooks));
  }
  // Set before anything is woken, so that each loop finds it true when it looks again.
  stopping_ = true;
  // Wakes a blocked `accept4` with an error. The descriptor itself is closed only after the
  // acceptor has been joined, so its number can't be reused under that thread.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  app_.exit(0);
  if (loop_.joinable()) loop_.join();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no connection can be added after this swap. The threads are joined
  // outside the lock because `serve` takes `mutex_` before it ends; joining under it would
  // deadlock.
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    // Only shut down, which ends blocked reads and writes; each `serve` still closes its own
    // descriptor.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    for (auto& s : streams_) s->ready.notify_all();
    connections.swap(connections_);
  }
  for (auto& c : connections) c.thread.join();
  if (listener_ >= 0) close(listener_);
  // The policy root is process-wide and would otherwise carry over to the next host.
  if (options_.policy_root) ops::managed::set_policy_root({});
}

std::string Host::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Host::accept_loop() {
  while (!stopping_) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern one call or one client that left early; any other error, such as the one
      // from the shut-down listener, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Joining under the lock can't deadlock: `done` is set after `serve` has returned, and so
    // after it released `mutex_` for the last time.
    std::erase_if(connections_, [](Connection& c) {
      if (!c.done->load()) return false;
      c.thread.join();
      return true;
    });
    // Listed before the thread starts, so that `serve` finds the entry when it erases it and the
    // destructor can reach the connection from the outset.
    open_fds_.push_back(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, fd, done] {
                              serve(fd);
                              *done = true;
                            }),
                            done});
  }
}

bool Host::authorised(const Request& request) const {
  // The first place that holds a token decides: a wrong header is refused even when the cookie is
  // right.
  if (const auto* header = request.header("x-quorvel-token")) return same_secret(*header, token_);
  if (auto value = request.query_value("token")) return same_secret(*value, token_);
  if (auto value = request.cookie(kCookie)) return same_secret(*value, token_);
  return false;
}

void Host::serve(int fd) {
  auto request = read_request(fd);
  // Three outcomes: a refusal with its status, no request because the client left, or a request to
  // check and route.
  if (!request) {
    respond(fd, request.error().status, request.error().reason, "text/plain", request.error().reason);
  } else if (!*request) {
    // The client left before it asked anything.
  } else if (!authorised(**request)) {
    respond(fd, 401, "Unauthorized", "text/plain", "a token is needed");
  } else {
    auto& r = **request;
    // A POST that is no command address ends in 405, while a GET that is no event stream is looked
    // up as a file.
    auto ipc = ipc_target(r.path);
    if (r.method == "POST" && ipc) {
      serve_ipc(fd, ipc->first, ipc->second, std::move(r.body));
    } else if (r.method == "GET" && r.path.substr(0, 8) == "/events/") {
      serve_events(fd, r.path.substr(8));
    } else if (r.method == "GET") {
      // Only a token in the address sets the cookie; later requests of the page then pass by the
      // cookie alone.
      serve_file(fd, r.path, r.query_value("token").has_value());
    } else {
      respond(fd, 405, "Method Not Allowed", "text/plain", "");
    }
  }
  // Erased and closed under one lock. Otherwise the destructor could shut down a number that the
  // system had already given to another descriptor.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  close(fd);
}

// The call runs on the main loop, as a window's would; the connection waits for its one reply.
void Host::serve_ipc(int fd, std::string_view label, std::string_view command, std::string body) {
  // Shared with the posted call, which may still be alive after this thread has given up waiting.
  auto answer = std::make_shared<std::promise<shell::Reply>>();
  auto reply = answer->get_future();
  // The label and command are copied, since the views they came from may be gone when the main
  // loop gets to the call.
  app_.post([this, answer, label = std::string(label), command = std::string(command), body = std::move(body)] {
    gate_.invoke(label, command, body, shell::Resolver([answer](shell::Reply r) { answer->set_value(std::move(r)); }));
  });
  // Waits in steps of 100 ms because a main loop that has stopped may never answer; without the
  // check, the destructor's join would hang.
  while (reply.wait_for(100ms) != std::future_status::ready) {
    if (stopping_) {
      respond(fd, 503, "Service Unavailable", "text/plain", "the host is stopping");
      return;
    }
  }
  auto got = reply.get();
  respond(fd, got.ok() ? 200 : 400, got.ok() ? "OK" : "Bad Request", "application/json", reply_json(got));
}

void Host::serve_events(int fd, const std::string& label) {
  // "menubar" is named apart because `create` makes that window itself instead of taking it from
  // the configuration.
  bool known = label == "menubar" || app_.config().window(label) != nullptr;
  if (!known) {
    respond(fd, 404, "Not Found", "text/plain", "");
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->label = label;
  {
    std::lock_guard lock(mutex_);
    // Registered before the head is written, so an event sent in between waits in the queue.
    streams_.push_back(stream);
  }
  bool open = write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                            "Connection: close\r\n\r\n: ready\n\n");
  while (open && !stopping_) {
    std::deque<std::string> now;
    {
      std::unique_lock lock(stream->mutex);
      stream->ready.wait_for(lock, kHeartbeat, [&] { return !stream->pending.empty() || stopping_; });
      // Takes the whole queue at once and writes with the lock released, so a slow client doesn't
      // hold up `deliver` on the main loop.
      now.swap(stream->pending);
    }
    // A comment now and then finds a client that has gone while nothing was sent.
    if (now.empty()) open = write_all(fd, ": \n\n");
    // After the first failed write the remaining events are dropped and the outer loop ends.
    for (const auto& event : now) open = open && write_all(fd, event);
  }
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void Host::serve_file(int fd, std::string_view path, bool set_cookie) {
  const auto& config = app_.config();
  const shell::Asset* asset = config.assets ? config.assets->find(path) : nullptr;
  // Sent with the 404 as well as with a found file.
  std::string extra = "Content-Security-Policy: " + config.content_security_policy + "\r\n";
  // `HttpOnly` keeps the token from the page's scripts, and `SameSite=Strict` from requests that
  // other sites start.
  if (set_cookie) extra += std::string("Set-Cookie: ") + std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict\r\n";
  auto body = asset ? shell::contents(*asset) : std::nullopt;
  if (!body) {
    respond(fd, 404, "Not Found", "text/plain", "", extra);
    return;
  }
  respond(fd, 200, "OK", asset->content_type, *body, extra + "X-Content-Type-Options: nosniff\r\n");
}

// On the main loop, for every event a window of the fake back end receives.
void Host::deliver(const shell::SentEvent& event) {
  auto text = sse_event(event.event, event.payload);
  // Takes `mutex_` first and a stream's mutex inside it. `serve_events` never holds both, so the
  // two can't block each other.
  std::lock_guard lock(mutex_);
  for (auto& stream : streams_) {
    if (stream->label != event.label) continue;
    {
      std::lock_guard held(stream->mutex);
      stream->pending.push_back(text);
    }
    stream->ready.notify_all();
  }
}

}  // namespace quorvel::desktop::testhost
