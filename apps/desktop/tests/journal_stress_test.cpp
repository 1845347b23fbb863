// The journal under every kind of use at once, as a user's machine sees it: the desktop program
// (the test host, with every command and background hook of the shipped program) runs automatic
// rule runs after unattended scans, the user's clean-ups, put-backs and history, insights and
// notice reads from threads of their own, while the real `quorvel` cleans and reports beside it
// in processes of its own, and a helper program (journal_stress_child.cpp) writes and reads the
// journal as fast as it can through the store; every second round the helper is killed in the
// middle of a write. After each round every worker stops, and the journal must say it is
// whole, every answer must have come from a readable journal, and every project's folder must be
// in its place or in the Trash.
//
// The run lasts QUORVEL_STRESS_SECONDS (45 by default), in rounds of QUORVEL_STRESS_ROUND_SECONDS
// (8 by default), two rounds at least; a round ends once the work under way when its time is up
// has ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auto_home.h"
#include "mount_namespace.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/auto_rules.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/desktop/testhost/host.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace journal_stress_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auto_::auto_home::kAhead;

constexpr int kProjects = 8;

int seconds_from(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  const int n = std::atoi(text);
  return n > 0 ? n : fallback;
}

// One request on a connection of its own, read until the host closes it: the status and body.
std::pair<int, std::string> http_post(int port, const std::string& token, const std::string& target,
                                      const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return {0, "cannot connect"};
  }
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quorvel-Token: " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return {0, raw};
  return {std::atoi(raw.substr(9, 3).c_str()), raw.substr(head_end + 4)};
}

// Runs `args` to its end in `folder` with the environment `env` and gives its exit status (128 +
// the signal that ended it) and what it printed on both streams. Started with posix_spawn: a fork
// of this many-threaded process could meet a lock some other thread held.
std::pair<int, std::string> spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& folder) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const auto argv = cli::testing::c_strings(args);
  const auto envp = cli::testing::c_strings(env);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  char chunk[4096];
  for (ssize_t n; !failed && (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    printed.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (failed) return {-1, std::string("cannot start ") + args[0] + ": " + std::strerror(failed)};
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {-1, "lost " + args[0]};
  return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), printed};
}

// What the workers saw: how often each kind of work got done, and every answer that says the
// journal could not be read or written as a database.
class Tally {
 public:
  void count(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++counts_[what];
  }

  // Keeps `text` when it speaks of a damaged or unreadable database.
  void look_at(const std::string& who, const std::string& text) {
    for (const char* sign : {"malformed", "corrupt", "not a database", "disk I/O error"}) {
      if (text.find(sign) == std::string::npos) continue;
      std::lock_guard lock(mutex_);
      faults_.push_back(who + ": " + text.substr(0, 400));
      return;
    }
  }

  // Keeps the longest time a command took to answer.
  void took(const std::string& command, std::chrono::steady_clock::duration time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    std::lock_guard lock(mutex_);
    auto& longest = longest_ms_[command];
    if (ms > longest) longest = ms;
  }

  std::vector<std::string> faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }

  std::string summary() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [what, n] : counts_) out += what + " " + std::to_string(n) + "; ";
    out += "longest answers:";
    for (const auto& [command, ms] : longest_ms_) out += " " + command + " " + std::to_string(ms) + " ms;";
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, long long> longest_ms_;
  std::vector<std::string> faults_;
};

class JournalStress : public cli::testing::Program {
 protected:
  JournalStress() {
    modules = auto_::auto_home::make_projects(code, kProjects, 16 * 1024);
  }

  // The desktop program over the home, with the projects as roots and the automatic rule on.
  void start_host() {
    testhost::Host::Options options;
    options.program = true;
    options.home = home;
    options.data_dir = data;
    auto made = testhost::Host::create(options);
    ASSERT_TRUE(made) << made.error();
    host = std::move(made).value();
    state = host->app().state();
    ASSERT_TRUE(state);
    state->settings.with([&](Settings& s) {
      s.roots = {code};
      s.language = "en";
      s.onboarded = true;
      s.rules = {auto_::auto_home::auto_rule()};
    });
    // The terminal's clean-ups read the same roots.
    auto saved = state->save_settings(state->settings.with([](const Settings& s) { return s; }));
    ASSERT_TRUE(saved) << saved.error();
    host->start();
  }

  std::pair<int, std::string> call(const std::string& command, const std::string& args = "{}") {
    const auto asked = std::chrono::steady_clock::now();
    auto [status, body] = http_post(host->port(), host->token(), "/ipc/main/" + command, args);
    tally.took(command, std::chrono::steady_clock::now() - asked);
    tally.look_at(command, body);
    return {status, body};
  }

  std::optional<core::Json> call_ok(const std::string& command, const std::string& args = "{}") {
    auto [status, body] = call(command, args);
    tally.count(command + (status == 200 ? " ok" : " refused: " + body.substr(0, 60)));
    if (status != 200) return std::nullopt;
    auto parsed = core::parse_strict(body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
  }

  // A project's `node_modules` still in place, picked at random; none when every one is away.
  std::optional<fs::path> present(std::mt19937& random) {
    std::vector<fs::path> here;
    for (const auto& m : modules) {
      if (fs::exists(m)) here.push_back(m);
    }
    if (here.empty()) return std::nullopt;
    return here[std::uniform_int_distribution<std::size_t>(0, here.size() - 1)(random)];
  }

  // The unattended scan and the automatic rules over it, as the scheduler runs them.
  void rule_runs() {
    auto_::Seams seams;
    seams.cleanup.space.first_wait = 0ns;
    seams.cleanup.space.second_wait = 0ns;
    auto report = commands::scan(host->app(), true);
    if (!report) {
      tally.look_at("scan", report.error());
      tally.count("rule scan refused: " + report.error().substr(0, 60));
      return;
    }
    const auto runs = auto_::run(host->app(), report.value(), core::time::now_ms() + kAhead, seams);
    for (const auto& run : runs) tally.count(run.moved > 0 ? "rule run moved" : "rule run idle");
    auto_::notify_runs(host->app(), runs, "en");
  }

  // The user's clean-up of one project: a scan, a preview, the plan carried out.
  void user_cleans(std::mt19937& random) {
    auto target = present(random);
    if (!target) return;
    if (!call_ok("start_scan", R"({"readEmulators":false})")) return;
    core::Json pick = {{"path", target->string()}, {"kind", "artifact"}, {"acknowledge_review", false}};
    core::Json args = {{"selection", core::Json::array({pick})}, {"disposal", "trash"}, {"base", nullptr}};
    auto preview = call_ok("preview_cleanup", args.dump());
    if (!preview || !preview->contains("plan_id")) return;
    call_ok("execute_plan", core::Json{{"planId", (*preview)["plan_id"]}}.dump());
  }

  // Puts back every clean-up still in the Trash, newest first.
  void user_puts_back() {
    auto history = call_ok("history", R"({"limit":200})");
    if (!history || !history->is_array()) return;
    for (const auto& entry : *history) {
      if (entry.value("status", "") != "succeeded" || !entry.contains("in_trash") || entry["in_trash"] != true) continue;
      call_ok("restore", core::Json{{"operationId", entry["id"]}}.dump());
    }
  }

  // The history, insights and notices as the windows read them; the notices' batches marked seen.
  void user_reads() {
    auto history = call_ok("history", "{}");
    call_ok("insights");
    call_ok("recovery_notices");
    if (!history || !history->is_array()) return;
    core::Json batches = core::Json::array();
    for (const auto& entry : *history) {
      if (entry.contains("batch") && entry["batch"].is_number_integer()) batches.push_back(entry["batch"]);
    }
    if (!batches.empty()) call_ok("acknowledge_batches", core::Json{{"batches", batches}}.dump());
  }

  // The real `quorvel` in a process of its own: a clean-up of one project, then its status.
  void terminal(std::mt19937& random) {
    if (auto target = present(random)) {
      auto [status, printed] = quorvel({"clean", "--yes", "--only", target->string()});
      tally.look_at("quorvel clean", printed);
      tally.count("quorvel clean exit " + std::to_string(status));
    }
    auto [status, printed] = quorvel({"status"});
    tally.look_at("quorvel status", printed);
    tally.count("quorvel status exit " + std::to_string(status));
  }

  // The helper program on the journal for `length`, or killed in the middle of a write before
  // then when `killed`; what it printed is looked at when it ends.
  std::thread helper(std::chrono::seconds length, bool killed) {
    return std::thread([this, length, killed] {
      std::vector<std::string> args = {QUORVEL_STRESS_CHILD, (data / "state.sqlite").string(),
                                       std::to_string(std::chrono::milliseconds(length).count())};
      if (killed) args.push_back("--killed");
      auto [status, printed] = spawn(std::move(args), cli::testing::env_lines(env), work);
      tally.look_at("helper", printed);
      if (status == 0) {
        tally.count("helper ran");
      } else if (killed && status == 128 + SIGKILL) {
        tally.count("helper killed");
      } else {
        tally.count("helper exit " + std::to_string(status) + ": " + printed.substr(0, 200));
      }
      if (printed.find("error: ") != std::string::npos) tally.count("helper errors: " + printed.substr(0, 200));
    });
  }

  // The real `quorvel` with `args`, in the test's home.
  std::pair<int, std::string> quorvel(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_BINARY);
    return spawn(std::move(args), cli::testing::env_lines(env), work);
  }

  // The journal's own verdict on itself, through a connection of this process.
  std::string integrity() const {
    auto db = core::sqlite::Connection::open(data / "state.sqlite", SQLITE_OPEN_READONLY);
    if (!db) return db.error().message();
    auto check = db->prepare("PRAGMA integrity_check");
    if (!check) return check.error().message();
    auto row = check->step();
    if (!row) return row.error().message();
    if (!*row) return "no answer";
    std::string verdict = check->text(0).value_or("?");
    while (check->step().value_or(false)) verdict += "\n" + check->text(0).value_or("?");
    return verdict;
  }

  // Every project's package, in its place or in the Trash: a clean-up or put-back never loses one.
  int packages_kept() const {
    int n = 0;
    for (const fs::path& root : {code, home / ".local/share/Trash/files"}) {
      std::error_code ec;
      if (!fs::exists(root, ec)) continue;
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().filename() == "index.js" && it->path().parent_path().filename() == "left-pad") ++n;
      }
    }
    return n;
  }

  // Runs `work` over and over on a thread of its own until `stop`, resting `rest` in between.
  static std::thread worker(std::atomic<bool>& stop, std::chrono::milliseconds rest, std::function<void()> work) {
    return std::thread([&stop, rest, work = std::move(work)] {
      while (!stop) {
        work();
        std::this_thread::sleep_for(rest);
      }
    });
  }

  // Work that takes the job slot cancels a scan holding it, so the rule runs, the user's
  // clean-ups and the put-backs take turns (the program runs one of them at a time anyway): a rule
  // run, put-backs, a clean-up, put-backs again. The reads, the notices, the terminal and the
  // helper go on all the while.
  std::function<void()> in_turn(std::vector<int> mine, const std::atomic<bool>& stop, std::function<void()> work) {
    return [this, mine = std::move(mine), &stop, work = std::move(work)] {
      std::unique_lock lock(turn_mutex);
      turn_changed.wait(lock, [&] { return std::count(mine.begin(), mine.end(), turn % kTurns) > 0 || stop; });
      if (stop) return;
      lock.unlock();
      work();
      lock.lock();
      ++turn;
      turn_changed.notify_all();
    };
  }

  void round(std::chrono::seconds length, unsigned seed, bool helper_killed) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    std::mt19937 user_random(seed), terminal_random(seed + 1);
    workers.push_back(worker(stop, 0ms, in_turn({0}, stop, [&] { rule_runs(); })));
    workers.push_back(worker(stop, 0ms, in_turn({1, 3}, stop, [&] { user_puts_back(); })));
    workers.push_back(worker(stop, 0ms, in_turn({2}, stop, [&] { user_cleans(user_random); })));
    workers.push_back(worker(stop, 0ms, [&] { user_reads(); }));
    workers.push_back(worker(stop, 5ms, [&] { user_reads(); }));
    workers.push_back(worker(stop, 0ms, [&] { terminal(terminal_random); }));
    workers.push_back(helper(length, helper_killed));
    std::this_thread::sleep_for(length);
    {
      std::lock_guard lock(turn_mutex);
      stop = true;
      turn = 0;
    }
    turn_changed.notify_all();
    for (auto& w : workers) w.join();
  }

  fs::path code = home / "code";
  std::vector<fs::path> modules;
  std::unique_ptr<testhost::Host> host;
  std::shared_ptr<AppState> state;
  Tally tally;
  static constexpr int kTurns = 4;
  std::mutex turn_mutex;
  std::condition_variable turn_changed;
  int turn = 0;
};

TEST_F(JournalStress, EveryRoundOfConcurrentWorkLeavesTheJournalWholeAndEveryFolderKept) {
  const auto total = std::chrono::seconds(seconds_from("QUORVEL_STRESS_SECONDS", 45));
  const auto length = std::chrono::seconds(seconds_from("QUORVEL_STRESS_ROUND_SECONDS", 8));
  testkit::check_with_own_processes([&] {
    start_host();
    if (HasFatalFailure()) return;
    const auto end = std::chrono::steady_clock::now() + total;
    int rounds = 0;
    do {
      round(length, static_cast<unsigned>(rounds * 2 + 1), rounds % 2 == 1);
      ++rounds;
      const std::string verdict = integrity();
      ASSERT_EQ(verdict, "ok") << "after round " << rounds << " (" << tally.summary() << ")";
      ASSERT_EQ(tally.faults(), std::vector<std::string>{}) << "after round " << rounds;
      ASSERT_EQ(packages_kept(), kProjects) << "after round " << rounds;
    } while (std::chrono::steady_clock::now() < end || rounds < 2);
    // Every kind of work got done at least once, or the run proved nothing.
    const std::string done = tally.summary();
    for (const char* kind : {"rule run moved", "execute_plan ok", "restore ok", "insights ok", "history ok",
                             "quorvel clean exit 0", "helper ran", "helper killed"}) {
      EXPECT_NE(done.find(kind), std::string::npos) << kind << " never happened: " << done;
    }
    std::printf("%d rounds of %llds: %s\n", rounds, static_cast<long long>(length.count()), done.c_str());
    host.reset();
    EXPECT_EQ(integrity(), "ok");
  });
}

}  // namespace
}  // namespace journal_stress_test
}  // namespace quorvel::desktop
