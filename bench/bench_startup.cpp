// bench_startup: how fast the desktop program shows its page and how much memory it then
// holds, beside bench_bare_webview (one GTK window, one WebKitGTK web view, the same page from
// the same scheme), measured in the same run. Ten runs of each, taken in turn, medians:
//   - paint: from just before the exec to the "painted" line each program prints once the
//     main window's page has drawn its second frame after loading (reported through a script
//     message handler; the desktop program does so under QUORVEL_BENCH_FRAMES);
//   - memory: the summed PSS (/proc/<pid>/smaps_rollup) of the program and every process under
//     it (WebKit's web and network processes) after 5 s idle.
// The desktop program runs on a temporary home, started once beforehand so its data folder
// exists, as at any start but the first. Needs a display and a session bus: run it as
//   apps/desktop/tests/gtk/run.sh dbus-run-session -- build/release/bench/bench_startup
// Last line: "ratio paint/bare=X.XX memory/bare=Y.YY".
#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "bench_kit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kRuns = bench::sized(10, 1);
const auto kIdle = bench::sized<std::chrono::seconds>(5s, 1s);
constexpr auto kPaintLimit = 120s;

struct Sample {
  double paint_ms = 0;
  double pss_mib = 0;
};

// A started program: its pid and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::string& program, const std::vector<std::string>& env_extra) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) bench::die("pipe");
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) bench::die("spawn " + program);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Waits for the line "painted" on the child's output; false when it ends or the limit passes.
bool wait_painted(const Child& child) {
  std::string seen;
  const auto deadline = Clock::now() + kPaintLimit;
  while (Clock::now() < deadline) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find("painted\n") != std::string::npos) return true;
  }
  return false;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// `root` and every process under it.
std::vector<pid_t> tree_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;
  DIR* proc = ::opendir("/proc");
  if (!proc) bench::die("open /proc");
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid > 0) all.emplace_back(pid, parent_of(pid));
  }
  ::closedir(proc);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : all) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The PSS of one process in KiB; 0 once it is gone.
long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Ends the program and the processes under it, and waits until every one is gone, so the next
// run starts on a quiet machine (and the desktop program's bus name is free again).
void end(const Child& child, const std::vector<pid_t>& tree) {
  ::close(child.out);
  for (pid_t pid : tree) ::kill(pid, SIGTERM);
  ::waitpid(child.pid, nullptr, 0);
  const auto deadline = Clock::now() + 10s;
  for (pid_t pid : tree) {
    while (pid != child.pid && alive(pid) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (pid != child.pid && alive(pid)) ::kill(pid, SIGKILL);
  }
}

// One run; none when the program never reported its painted page.
std::optional<Sample> run_once(const std::string& program, const std::vector<std::string>& env) {
  const auto started = Clock::now();
  const Child child = spawn(program, env);
  if (!wait_painted(child)) {
    end(child, tree_of(child.pid));
    return std::nullopt;
  }
  Sample s;
  s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(kIdle);
  const auto tree = tree_of(child.pid);
  long total = 0;
  for (pid_t pid : tree) total += pss_kib(pid);
  s.pss_mib = double(total) / 1024.0;
  end(child, tree);
  return s;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const auto n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

void print_row(const char* name, const std::vector<Sample>& samples, double& paint, double& memory) {
  std::vector<double> p, m;
  for (const auto& s : samples) {
    p.push_back(s.paint_ms);
    m.push_back(s.pss_mib);
  }
  paint = median(p);
  memory = median(m);
  std::printf("  %-20s paint %8.1f ms   memory %8.1f MiB\n", name, paint, memory);
}

}  // namespace

int main() {
  const std::string program = QUORVEL_DESKTOP_PROGRAM;
  const std::string bare = BARE_WEBVIEW_PROGRAM;
  char home_template[] = "/tmp/bench-startup.XXXXXX";
  if (!::mkdtemp(home_template)) bench::die("mkdtemp");
  const std::string home = home_template;
  const std::vector<std::string> program_env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                                "XDG_CACHE_HOME=" + home + "/.cache",
                                                "XDG_DATA_HOME=" + home + "/.local/share", "QUORVEL_BENCH_FRAMES=1"};
  const std::vector<std::string> bare_env = {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                             "XDG_DATA_HOME=" + home + "/.local/share"};
  std::vector<Sample> ours, floor;
  // Once each beforehand, not counted: the data folder made, the caches of both warm.
  for (int i = -1; i < kRuns; ++i) {
    auto a = run_once(program, program_env);
    auto b = a ? run_once(bare, bare_env) : std::nullopt;
    if (!a || !b) {
      bench::run({"rm", "-rf", home});
      std::fprintf(stderr, "bench_startup: %s never reported its painted page\n", (a ? bare : program).c_str());
      return 1;
    }
    if (i < 0) continue;
    ours.push_back(*a);
    floor.push_back(*b);
  }
  bench::run({"rm", "-rf", home});
  std::printf("start-up: exec to the page's second frame, and PSS after %lld s idle; medians of %d runs each\n",
              static_cast<long long>(kIdle.count()), kRuns);
  double paint = 0, memory = 0, bare_paint = 0, bare_memory = 0;
  print_row("quorvel-desktop", ours, paint, memory);
  print_row("bare web view", floor, bare_paint, bare_memory);
  std::printf("ratio paint/bare=%.2f memory/bare=%.2f\n", paint / bare_paint, memory / bare_memory);
  return 0;
}
