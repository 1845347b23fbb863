// A second program on the same data folder and home, for the automatic-rule tests.
//
//   auto_child hold DATA
//     takes the clean lock as the command line does, prints "held" and keeps it until its
//     standard input closes.
//   auto_child run HOME DATA ROOT SYSROOT NOW_MS N
//     loads the desktop's state over DATA, scans ROOT unattended (fixed places read under
//     SYSROOT) with one automatic rule, then runs the automatic rules at NOW_MS. Counts every
//     journal commit the run makes on its thread and, when N is not 0, kills itself with
//     SIGKILL just before the Nth. Prints "commits C moved M" when the run ends.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "auto_home.h"
#include "quorvel/core/path.h"
#include "quorvel/ops/lock.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// Only the run's own thread counts: the free-space check's thread writes at a time of its own.
std::atomic<bool> armed{false};
std::thread::id run_thread;
std::atomic<long> commits{0};
long kill_at = 0;

int before_commit(void*) {
  if (!armed.load() || std::this_thread::get_id() != run_thread) return 0;
  if (++commits == kill_at) ::raise(SIGKILL);
  return 0;
}

int watch_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, before_commit, nullptr);
  return SQLITE_OK;
}

int hold(const fs::path& data) {
  auto lock = ops::lock::CleanLock::try_take(data, "quorvel clean");
  if (!lock) {
    std::cerr << lock.error().message() << "\n";
    return 2;
  }
  std::cout << "held" << std::endl;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

int run(const fs::path& home, const fs::path& data, const fs::path& root, const fs::path& sysroot,
        std::int64_t now_ms) {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
  core::path::set_system_root(sysroot);
  std::vector<desktop::Rule> rules{desktop::auto_::auto_home::auto_rule()};
  int code = 0;
  {
    desktop::auto_::auto_home::Desk desk(home, data, {root}, std::move(rules));
    auto report = desktop::commands::scan(desk.app, true);
    if (!report) {
      std::cerr << "scan: " << report.error() << "\n";
      return 2;
    }
    run_thread = std::this_thread::get_id();
    armed = true;
    auto runs = desktop::auto_::run(desk.app, *report, now_ms, desk.seams);
    armed = false;
    std::uint64_t moved = 0;
    for (const auto& r : runs) moved += r.moved;
    std::cout << "commits " << commits.load() << " moved " << moved << std::endl;
    if (runs.size() != 1) code = 3;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 3) return hold(argv[2]);
  if (mode == "run" && argc == 8) {
    kill_at = std::atol(argv[7]);
    return run(argv[2], argv[3], argv[4], argv[5], std::atoll(argv[6]));
  }
  std::cerr << "usage: auto_child hold DATA | run HOME DATA ROOT SYSROOT NOW_MS N\n";
  return 64;
}
