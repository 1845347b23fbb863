#pragma once
// The test host: the program's dispatcher and grants over a real application state, reached
// over HTTP on 127.0.0.1 instead of through a web view, for tests of the commands, the
// background work and the interface in a real browser. Never part of the shipped program.
//
//   POST /ipc/{label}/{command}  body: the arguments as JSON; 200 with the reply's JSON text,
//                                or 400 with the error text as a JSON string
//   GET  /events/{label}         the events sent to that window, as server-sent events
//   GET  anything else           the interface files, with the content security policy
//
// Every request carries the run's token: the header "X-Quorvel-Token", the query value
// "token" or the cookie "quorvel_token" (a page loaded with the token in its address gets the
// cookie, so its own requests carry it). A request without it gets 401 and reaches nothing.
// The label comes from the address and meets the same grants as a window's.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::testhost {

class Host {
 public:
  struct Options {
    std::filesystem::path home;      // HOME of the state; must exist
    std::filesystem::path data_dir;  // the data folder; made when missing
    shell::AppConfig config = shell::test_config();
    // The shipped program's command bodies and background hooks, installed before the setup
    // step; off, tests bind their own bodies.
    bool program = false;
    // With `program`: how often the agent-request intake looks for requests; none keeps the
    // program's 5 s. The host stops the intake before it goes.
    std::optional<std::chrono::milliseconds> intake_poll;
    // With `program`: how long each move to the Trash waits before its rename, so that a test
    // can stop a clean-up of many items while it runs, whatever the machine's speed.
    std::optional<std::chrono::milliseconds> trash_pause;
    // A report's JSON text (an object) that `last_report` answers with until the host keeps a
    // scan of its own: a report of devices that can't exist on this machine, for instance.
    std::optional<std::string> report;
    // A file that `copy_text` and `reveal` append what they received to, one JSON line each
    // ({"command":"copy_text","text":...}, {"command":"reveal","path":...,"shown":...}), instead
    // of running the clipboard program and asking the file manager. Their checks stay: a text
    // that is empty or too long and a path the program never showed are refused as before and
    // not recorded.
    std::optional<std::filesystem::path> record;
    // The folder the organisation's policy files are read under (with their ownership checks)
    // in place of "/"; programs are still looked for on the real system. Process-wide while the
    // host lives.
    std::optional<std::filesystem::path> policy_root;
  };

  // Makes the window "main" on the fake back end, runs the program's setup step on the home and
  // data folder (state, tray, background hooks, "main" shown), makes "menubar" and listens on
  // 127.0.0.1 on a free port. Fails with the setup's error or the socket's, or "the report is
  // not a JSON object" for a `report` that can't be held.
  static ops::TextResult<std::unique_ptr<Host>> create(Options options);
  // Stops serving: open streams end, the main loop stops, the run-time's tasks end.
  ~Host();

  // Binds command bodies before `start`.
  dispatch::Dispatcher& dispatcher() { return dispatcher_; }
  shell::FakeApp& app() { return app_; }
  // The deep-link plug-in the setup subscribed to.
  startup::DeepLinks& links() { return links_; }

  // Starts the main loop and the listener, each on a thread of its own.
  void start();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:{port}"
  std::string origin() const;

 private:
  struct Stream;

  explicit Host(Options options);
  ops::TextResult<void> hold_report(const std::string& text);
  void accept_loop();
  void serve(int fd);
  void serve_ipc(int fd, std::string_view label, std::string_view command, std::string body);
  void serve_events(int fd, const std::string& label);
  void serve_file(int fd, std::string_view path, bool set_cookie);
  bool authorised(const struct Request& request) const;
  void deliver(const shell::SentEvent& event);
  void install_intake();
  void bind_recorders();

  Options options_;
  shell::FakeApp app_;
  startup::DeepLinks links_{std::vector<std::string>{}};
  dispatch::Dispatcher dispatcher_;
  shell::Gate gate_;
  std::string token_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread loop_;
  std::thread acceptor_;
  std::jthread intake_;  // the agent-request intake, with `program`

  // One thread per connection; a finished one is joined when the next connection comes.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mutex_;
  std::vector<Connection> connections_;
  std::vector<int> open_fds_;  // shut down on stop, so reads and streams end
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace quorvel::desktop::testhost
