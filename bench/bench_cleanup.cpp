// bench_cleanup: the desktop's history command against a bare read of the same rows, and the
// desktop's clean-up command against the executor's own loop.
//
//   bench_cleanup [--folders N] [--keep]
//
// History: a journal of 100,000 finished operations, every other one with a Trash location, the
// 500 newest Trash locations real folders in the home's Trash, in batches of 100 (half of the
// batches with a free-space record). Times, 30 runs each taken in turns (median), the `history`
// command with {"limit":500} through the dispatcher (reply text included) against a loop over the
// same 500 rows through SQLite's C interface that parses both JSON texts and `lstat`s each Trash
// location.
//
// Clean-up: 6,000 scratch folders of agent sessions, two small files each, scanned by the
// desktop's scan; six previews of 1,000 of them each (N with --folders), to the Trash. Three are
// carried out by `execute_plan` (job slot, clean lock, batch, events, log, the free-space checks
// started), three by `journal_plan` and `execute_action` in a plain loop with the same judge, in
// the order desktop, loop, loop, desktop, desktop, loop. Each side's figure is its median run
// (wall clock); the medians of the process's CPU time are printed beside them, as a shared
// machine moves wall-clock times far more.
//
// The last line is `ratio history/bare=X.XX execute/executor=Y.YY`. Everything runs inside a
// temporary folder (HOME, TMPDIR and the system root point there), removed unless --keep.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_history.h"
#include "bench_kit.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/space_check.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::desktop;
using core::Json;

namespace {

const int kOperations = bench::sized(100'000, 2'000);
constexpr int kBatchSize = 100;
constexpr int kRealTrash = 500;
constexpr int kLimit = 500;
const int kHistoryRuns = bench::sized(30, 3);
int per_plan = 1000;  // scratch folders per clean-up run
const int kCleanRuns = bench::sized(6, 2);  // half by each side

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_cleanup: %s\n", what.c_str());
  std::exit(1);
}

// Wall-clock seconds and the process's CPU seconds (every thread, user and system) of one run.
struct Timed {
  double wall = 0;
  double cpu = 0;
};

double cpu_seconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class Fn>
Timed timed(Fn&& fn) {
  const double cpu = cpu_seconds();
  const double wall = bench::seconds_of(std::forward<Fn>(fn));
  return {wall, cpu_seconds() - cpu};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The desktop program as the commands see it: the recording back end with its main loop on a
// thread of its own, the state over `data`, every command bound.
struct Desktop {
  Desktop(const fs::path& home, const fs::path& data) {
    shell::WindowConfig main;
    main.label = "main";
    (void)app.create_window(main);
    auto loaded = AppState::load(adapters::Context::for_home(home), data);
    if (!loaded) fail("the state can't be loaded: " + loaded.error());
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
    commands::bind_putback_commands(dispatcher);
    loop = std::thread([this] { app.run(); });
  }
  ~Desktop() {
    app.exit(0);
    loop.join();
  }

  // Dispatches on the main loop, as the web view's bridge does, and waits for the reply.
  dispatch::Reply call(std::string name, std::string args) {
    std::promise<dispatch::Reply> replied;
    auto reply = replied.get_future();
    app.post([&] {
      dispatcher.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) { replied.set_value(std::move(r)); }));
    });
    return reply.get();
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
  std::thread loop;
};

// --- History ---

bool sql_ok(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Fills the journal at `db_path` (made by the store) with the history's operations.
void fill_journal(const fs::path& db_path, const fs::path& trash) {
  sqlite3* db = nullptr;
  sql_ok(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  sql_ok(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* batch = nullptr;
  sql_ok(sqlite3_prepare_v2(db, "INSERT INTO batches (id, created_at, source, space_json) VALUES (?1, ?2, ?3, ?4)", -1,
                            &batch, nullptr), db, "prepare batches");
  for (int b = 1; b <= kOperations / kBatchSize; ++b) {
    sqlite3_bind_int64(batch, 1, b);
    sqlite3_bind_int64(batch, 2, 1'700'000'000'000 + b);
    sqlite3_bind_text(batch, 3, b % 3 == 0 ? "rule:weekly" : "manual", -1, SQLITE_STATIC);
    core::SpaceCheck check;
    check.batch = b;
    check.free_change = 1'000'000 * b;
    const std::string space = core::to_json_text(check).value();
    if (b % 2 == 0) sqlite3_bind_text(batch, 4, space.c_str(), -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(batch, 4);
    sql_ok(sqlite3_step(batch), db, "insert batch");
    sqlite3_reset(batch);
  }
  sqlite3_finalize(batch);

  sqlite3_stmt* op = nullptr;
  sql_ok(sqlite3_prepare_v2(db,
                            "INSERT INTO operations (id, kind, status, plan_json, result_json, created_at, updated_at, "
                            "batch_id) VALUES (?1, 'clean_artifact', 'succeeded', ?2, ?3, ?4, ?4, ?5)",
                            -1, &op, nullptr), db, "prepare operations");
  for (int i = 1; i <= kOperations; ++i) {
    const std::string target = "/Users/me/code/project-" + std::to_string(i) + "/node_modules";
    const Json plan{{"target", target},
                    {"estimated_bytes", 1000 + i},
                    {"method", {{"kind", "remove_folder"}, {"disposal", i % 2 == 0 ? "trash" : "delete"}}},
                    {"label", "node_modules"}};
    Json result{{"freed_bytes", 1000 + i}, {"message", "moved to the Trash"}, {"touched", true}};
    if (i % 2 == 0) result["trashed_to"] = (trash / ("node_modules (quorvel " + std::to_string(i) + ")")).string();
    const std::string plan_text = plan.dump();
    const std::string result_text = result.dump();
    sqlite3_bind_int64(op, 1, i);
    sqlite3_bind_text(op, 2, plan_text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(op, 3, result_text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(op, 4, 1'700'000'000'000 + i);
    sqlite3_bind_int64(op, 5, (i - 1) / kBatchSize + 1);
    sql_ok(sqlite3_step(op), db, "insert operation");
    sqlite3_reset(op);
  }
  sqlite3_finalize(op);
  sql_ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);

  // The newest Trash locations are real folders.
  for (int i = kOperations, made = 0; made < kRealTrash; i -= 2, ++made) {
    fs::create_directories(trash / ("node_modules (quorvel " + std::to_string(i) + ")"));
  }
}

void history_half(const fs::path& base, double& t_history, double& t_bare) {
  const fs::path home = base / "history-home";
  const fs::path data = home / "Library/Application Support/Quorvel";
  const fs::path trash = home / ".local/share/Trash/files";
  fs::create_directories(trash);
  Desktop desktop(home, data);
  fill_journal(data / "state.sqlite", trash);
  std::printf("history: %d operations, %d with a Trash location (%d real), limit %d\n", kOperations, kOperations / 2,
              kRealTrash, kLimit);

  sqlite3* db = nullptr;
  sql_ok(sqlite3_open_v2((data / "state.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open bare");
  std::vector<double> ours, bare;
  for (int run = -1; run < kHistoryRuns; ++run) {
    std::size_t size = 0;
    const double a = bench::seconds_of([&] {
      auto reply = desktop.call("history", R"({"limit":500})");
      if (!reply.ok()) fail("history: " + reply.text());
      size = reply.text().size();
    });
    int there = 0;
    const double b = bench::seconds_of([&] { there = bench::bare_history_read(db, kLimit); });
    if (there != kRealTrash / 2 || size == 0) fail("the two reads saw different things");
    if (run < 0) continue;  // the first of each warms the caches
    ours.push_back(a);
    bare.push_back(b);
  }
  sqlite3_close(db);
  t_history = median(ours);
  t_bare = median(bare);
  std::printf("time history median=%.3fms\n", t_history * 1000);
  std::printf("time bare median=%.3fms\n", t_bare * 1000);
}

// --- Clean-up ---

void write_small(int at, const char* name, const std::string& body) {
  const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, body.data(), body.size()) < 0) bench::die(name);
  ::close(fd);
}

// `count` scratch folders of an agent's sessions, each with two small files, in the store that
// belongs to the home's user: judging them again before acting asks no other program.
void make_scratch(const fs::path& home, int count) {
  // A transcript of a tested version, so the agent's data counts as verified.
  const fs::path project_dir = home / "code/app";
  fs::create_directories(project_dir);
  std::string name = project_dir.string();
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '.', '-');
  const fs::path transcripts = home / ".claude/projects" / name;
  fs::create_directories(transcripts);
  const Json line{{"type", "user"},          {"sessionId", "s1"},  {"cwd", project_dir.string()},
                  {"version", "2.0.14"},      {"gitBranch", "main"}, {"timestamp", "2026-01-02T10:00:00.000Z"},
                  {"message", {{"role", "user"}, {"content", "build it"}}}};
  const int t = bench::open_dir(AT_FDCWD, transcripts.c_str());
  write_small(t, "s1.jsonl", line.dump() + "\n");
  ::close(t);
  const fs::path store = home / "tmp/claude-501";
  fs::create_directories(store / name);
  if (::lchown(store.c_str(), 501, 501) != 0) bench::die("the scratch store can't be given to the home's user");
  const int project = bench::open_dir(AT_FDCWD, (store / name).c_str());
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%08x-0000-4000-8000-%012x", i, i);
    const int folder = bench::make_dir(project, name);
    const int tasks = bench::make_dir(folder, "tasks");
    write_small(tasks, "output.txt", std::string(2000, 'x'));
    write_small(folder, "plan.md", "# plan\n");
    ::close(tasks);
    ::close(folder);
  }
  ::close(project);
}

// Previews the scratch folders `first` to `first + per_plan - 1` of the report, to the Trash; the
// kept plan's id.
std::uint64_t preview(Desktop& d, const std::vector<fs::path>& folders, std::size_t first) {
  std::vector<ops::selection::Selection> picks;
  for (std::size_t i = first; i < first + per_plan; ++i) {
    picks.push_back({folders[i].string(), ops::selection::ItemKind::scratch, true, std::nullopt});
  }
  auto made = d.app.runtime().block_on(commands::preview_cleanup(d.app, picks, executor::plan::Disposal::trash, std::nullopt));
  if (!made || !*made) fail("preview: " + (!made ? made.error() : made->error()));
  const auto& p = **made;
  if (p.actions.size() != static_cast<std::size_t>(per_plan)) {
    fail("preview planned " + std::to_string(p.actions.size()) + " of " + std::to_string(per_plan) +
         (p.excluded.empty() ? "" : ": " + p.excluded[0].why));
  }
  return p.plan_id;
}

// The free space is not read, so the checks after the clean-up end at their first wait without
// sending to a back end that may be gone by then.
Timed desktop_run(Desktop& d, std::uint64_t plan_id) {
  commands::CleanupSeams seams;
  seams.space.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  return timed([&] {
    auto ran = d.app.runtime().block_on(commands::execute_plan(d.app, plan_id, seams));
    if (!ran || !*ran) fail("execute_plan: " + (!ran ? ran.error() : ran->error()));
    for (const auto& o : **ran) {
      if (o.status != core::OperationStatus::succeeded) fail("execute_plan: " + o.message);
    }
  });
}

// The executor's own loop over the kept plan `plan_id`, on a journal connection of its own.
Timed executor_run(Desktop& d, std::uint64_t plan_id) {
  auto plan = d.state->plans.with([&](auto& plans) {
    auto kept = std::move(plans.at(plan_id).plan);
    plans.erase(plan_id);
    return kept;
  });
  auto judge = commands::verifier(*d.state);
  if (!judge) fail("verifier: " + judge.error());
  auto store = core::Store::open(d.state->data_dir / "state.sqlite");
  if (!store) fail("journal: " + store.error().message());
  return timed([&] {
    executor::run::ExecuteOptions options;
    options.trash_dir = executor::plan::trash_dir(d.state->context);
    const auto entries = executor::run::journal_plan(plan.actions, *store, options);
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
      auto o = executor::run::execute_action(plan.actions[i], entries[i], *judge, *store, options);
      if (o.status != core::OperationStatus::succeeded) fail("execute_action: " + o.message);
    }
  });
}

void cleanup_half(const fs::path& base, double& t_execute, double& t_executor) {
  const fs::path home = base / "cleanup-home";
  const fs::path data = home / "Library/Application Support/Quorvel";
  make_scratch(home, kCleanRuns * per_plan);
  ::setenv("HOME", home.c_str(), 1);
  Desktop d(home, data);
  d.state->settings.with([&](Settings& s) { s.roots = {home / "code"}; });
  auto scanned = commands::scan(d.app, false);
  if (!scanned) fail("scan: " + scanned.error());
  std::vector<fs::path> folders;
  for (const auto& a : scanned->scratch) folders.push_back(a.path);
  std::sort(folders.begin(), folders.end());
  if (folders.size() != static_cast<std::size_t>(kCleanRuns * per_plan)) {
    fail("the scan found " + std::to_string(folders.size()) + " scratch folders of " + std::to_string(kCleanRuns * per_plan));
  }
  std::vector<std::uint64_t> plans;
  for (int n = 0; n < kCleanRuns; ++n) plans.push_back(preview(d, folders, static_cast<std::size_t>(n) * per_plan));
  std::printf("clean-up: %d scratch folders of 2 files each to the Trash per run, %d runs each\n", per_plan,
              kCleanRuns / 2);

  // In turns, so a machine that gets busier or quieter weighs on both alike.
  std::vector<Timed> ours, loop;
  for (int n = 0; n < kCleanRuns; ++n) {
    const bool desktop_turn = n % 4 == 0 || n % 4 == 3;
    if (desktop_turn) ours.push_back(desktop_run(d, plans[n]));
    else loop.push_back(executor_run(d, plans[n]));
  }
  auto print = [](const char* what, const std::vector<Timed>& runs) {
    std::vector<double> wall, cpu;
    std::printf("time %s runs=", what);
    for (const auto& r : runs) {
      std::printf("%s%.3fs", wall.empty() ? "" : ",", r.wall);
      wall.push_back(r.wall);
      cpu.push_back(r.cpu);
    }
    std::printf(" median=%.3fs cpu_median=%.3fs\n", median(wall), median(cpu));
  };
  print("execute_plan", ours);
  print("executor", loop);
  auto walls = [](const std::vector<Timed>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.wall);
    return median(v);
  };
  auto cpus = [](const std::vector<Timed>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.cpu);
    return median(v);
  };
  t_execute = walls(ours);
  t_executor = walls(loop);
  std::printf("cpu ratio execute/executor=%.2f\n", cpus(ours) / cpus(loop));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") keep = true;
    else if (a == "--folders" && i + 1 < argc) per_plan = std::atoi(argv[++i]);
    if (per_plan <= 0) {
      std::fprintf(stderr, "usage: bench_cleanup [--folders N] [--keep]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/bench_cleanup.XXXXXX";
  if (!::mkdtemp(tmpl)) bench::die("mkdtemp");
  const fs::path base = tmpl;
  fs::create_directories(base / "sysroot");
  fs::create_directories(base / "tmpdir");
  ::setenv("TMPDIR", (base / "tmpdir").c_str(), 1);
  ::setenv("HOME", (base / "history-home").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  core::path::set_system_root(base / "sysroot");

  double t_history = 0, t_bare = 0, t_execute = 0, t_executor = 0;
  history_half(base, t_history, t_bare);
  cleanup_half(base, t_execute, t_executor);

  if (!keep) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    std::printf("kept %s\n", base.c_str());
  }
  std::printf("ratio history/bare=%.2f execute/executor=%.2f\n", t_history / t_bare, t_execute / t_executor);
  return 0;
}
