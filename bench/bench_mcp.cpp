// bench_mcp: the agent-protocol server against simple peers, one run.
//   call/cat:      median round trip of 10,000 quorvel_status calls (each reads the summary) against
//                  the same line echoed by cat over pipes;
//   start/version: starting `quorvel mcp` until its initialize reply against starting and ending
//                  `quorvel --version` (medians of 50);
//   check/report:  quorvel_check of a build folder in the generated home against `quorvel --json`
//                  of its root, the size cache removed before each.
// Usage: bench_mcp [scale] [work folder]. The last line is the ratios.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/places.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/ops/summary.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A program with pipes on its standard input and output; its errors are discarded.
class Piped {
 public:
  // Starts args[0] with `env` as its whole environment; nothing is inherited from this process.
  // The program itself is looked up on this process's PATH, not on the one in `env`.
  Piped(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end
    // of its own input would never see that input end, and the destructor would wait for ever.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) bench::die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes on 0 and 1 don't carry close-on-exec, so just these two survive into
    // the program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) bench::die("spawn " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed by now. Were out[1] still open here, reads would never reach end
    // of file after the child exits.
    in_ = in[1];
    out_ = out[0];
  }
  // The order matters: closing the input tells the program to finish, draining the output keeps it
  // from blocking on a full pipe, and only then can the wait be sure to return.
  ~Piped() {
    ::close(in_);
    std::string rest;
    while (read_line(rest)) {
    }
    ::close(out_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Adds no line feed, so `line` must end with one or the peer goes on waiting for the rest. The
  // loop is there because a pipe may take only part of a long line per write.
  void send(const std::string& line) {
    std::string_view left = line;
    while (!left.empty()) {
      ssize_t n = ::write(in_, left.data(), left.size());
      if (n <= 0) bench::die("write to the program");
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Returns the next line without its line feed, reading only when `pending_` holds no complete
  // one. With "a\nb" pending it gives "a" and keeps "b" for later. False means end of output or a
  // read error; `line` is then unchanged.
  bool read_line(std::string& line) {
    for (;;) {
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      char buf[65536];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One request out, one line back. Since the reply is read before the next request is sent, the
  // two sides don't fill both pipes and block each other.
  std::string ask(const std::string& line) {
    send(line);
    std::string reply;
    if (!read_line(reply)) {
      // End of output sets no errno, and `die` prints whatever is there, so a stale value would
      // name an unrelated cause.
      errno = 0;
      bench::die("no reply");
    }
    return reply;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
};

// Takes a non-empty list. For an even count it gives the upper of the two middle values: of 50,
// v[25].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Gives a JSON string with its quotes and escapes, so a path holding a quote or backslash can't
// break the messages assembled by hand.
std::string quoted(const std::string& s) { return quorvel::core::Json(s).dump(); }

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"bench"}}})"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::stod(argv[1]) : 1.0;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-mcp-" + std::to_string(::getpid()));
  auto manifest = quorvel::devhome::generate(work, 1, scale);
  if (!manifest || manifest->artifacts.empty()) {
    std::fprintf(stderr, "bench_mcp: generate: %s\n", manifest ? "no build folder" : manifest.error().message().c_str());
    return 1;
  }
  const fs::path home = manifest->home;
  namespace places = quorvel::core::places;
  // The settings, the summary and the size cache all live in this folder, under the same home that
  // `env` hands to the programs.
  const fs::path data = places::folder(places::Bases::of(home, {}), "Library/Application Support/Quorvel");
  fs::create_directories(data);
  std::string roots;
  for (const auto& r : manifest->roots) roots += (roots.empty() ? "" : ",") + quoted(r.string());
  FILE* settings = std::fopen((data / "settings.json").c_str(), "w");
  if (!settings) bench::die("write settings.json");
  std::fprintf(settings, R"({"settings_version":1,"roots":[%s]})", roots.c_str());
  std::fclose(settings);
  quorvel::ops::summary::Summary summary;
  summary.roots = manifest->roots;
  summary.at_ms = 1;
  // Lists at most five build folders, each with a fixed size rather than a measured one.
  for (std::size_t i = 0; i < 5 && i < manifest->artifacts.size(); ++i) {
    summary.top.push_back({manifest->artifacts[i].path, manifest->artifacts[i].kind, 1'000'000});
  }
  if (!quorvel::ops::summary::write(data, summary)) bench::die("write summary.json");

  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(),
                                        std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  const std::string status_call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_status","arguments":{}}})" "\n";

  // Round trips.
  const int kCalls = bench::sized(10'000, 50);
  std::vector<double> call_us, cat_us;
  {
    Piped server({QUORVEL_BINARY, "mcp"}, env);
    server.ask(kInitialize);
    // One call is checked before the clock starts, because the loop below ignores what the replies
    // say and would time errors as if they were answers.
    if (server.ask(status_call).find("\"isError\":false") == std::string::npos) {
      errno = 0;
      bench::die("quorvel_status failed");
    }
    for (int i = 0; i < kCalls; ++i) {
      auto start = Clock::now();
      server.ask(status_call);
      call_us.push_back(micros_since(start));
    }
  }
  {
    // The same line goes through the same `ask`, so the pipe and process-switch costs are in both
    // figures and the difference is the server's own work.
    Piped cat({"cat"}, env);
    for (int i = 0; i < kCalls; ++i) {
      auto start = Clock::now();
      cat.ask(status_call);
      cat_us.push_back(micros_since(start));
    }
  }
  const double call = median(call_us), cat = median(cat_us);
  std::printf("status call %.1f us, cat echo %.1f us (medians of %d)\n", call, cat, kCalls);

  // Start-up.
  const int kStarts = bench::sized(50, 3);
  std::vector<double> start_us, version_us;
  for (int i = 0; i < kStarts; ++i) {
    auto start = Clock::now();
    Piped server({QUORVEL_BINARY, "mcp"}, env);
    server.ask(kInitialize);
    // Recorded before `server` goes out of scope, so shutting it down isn't counted. The --version
    // figure below does include the program's exit.
    start_us.push_back(micros_since(start));
  }
  for (int i = 0; i < kStarts; ++i) {
    auto start = Clock::now();
    if (bench::run({QUORVEL_BINARY, "--version"}) != 0) bench::die("quorvel --version");
    version_us.push_back(micros_since(start));
  }
  const double started = median(start_us), version = median(version_us);
  std::printf("mcp start to initialize reply %.0f us, --version %.0f us (medians of %d)\n", started, version, kStarts);

  // A folder check against the report of its root, each without the size cache.
  const fs::path folder = manifest->artifacts.front().path;
  fs::path root = manifest->roots.front();
  for (const auto& r : manifest->roots) {
    // The added slash stops /h/work from claiming /h/workshop/x. When no root matches, the first
    // one stays.
    if (folder.string().rfind(r.string() + "/", 0) == 0) root = r;
  }
  const fs::path cache = data / "size-cache.json";
  double check_s = 0, report_s = 0;
  {
    Piped server({QUORVEL_BINARY, "mcp"}, env);
    server.ask(kInitialize);
    // Removed after the handshake and just before the clock starts, so start-up is left out of the
    // check's time. A missing file is no error here.
    fs::remove(cache);
    auto start = Clock::now();
    // The three closing braces end `arguments`, `params` and the request.
    std::string reply = server.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_check","arguments":{"path":)" +
                                   quoted(folder.string()) + "}}}\n");
    check_s = micros_since(start) / 1e6;
    if (reply.find("\"isError\":false") == std::string::npos) {
      errno = 0;
      bench::die("quorvel_check failed: " + reply.substr(0, 300));
    }
  }
  {
    // Removed again, so that the report can't profit from sizes the check may have saved.
    fs::remove(cache);
    // `bench::run` passes on this process's environment, so the `env` program sets HOME, TMPDIR
    // and PATH for the report.
    std::vector<std::string> args = {"env"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {QUORVEL_BINARY, "--json", root.string()});
    auto start = Clock::now();
    if (bench::run(args) != 0) bench::die("quorvel --json");
    report_s = micros_since(start) / 1e6;
  }
  std::printf("quorvel_check of %s %.2f s, quorvel --json of %s %.2f s\n", folder.c_str(), check_s, root.c_str(),
              report_s);

  std::printf("ratio call/cat=%.2f start/version=%.2f check/report=%.2f\n", call / cat, started / version,
              check_s / report_s);
  // With an error code, a failed removal doesn't throw once the results are out.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
