// bench_desktop_scan: the desktop's scan command against the bare scan pipeline, and a look
// inside a large folder against du.
//
//   bench_desktop_scan [scale] [--seed N] [--keep]
//
// Generates a developer home (`scale` as the generator's, default 1) and, with the page cache and
// the size cache warm, times three runs each (median) of `run_scan_observed` with an observer
// that does nothing and of `scan_with` on the recording back end (progress events, the progress
// record, the snapshot, the summary and the other steps after a scan included), its main loop
// delivering the events on a thread of its own as the program's does. It prints the events per
// second and the largest "scan-progress" payload. Then it makes a folder of 5,000
// node_modules-like packages and times `look_inside` of it against `du -s -B1` over the same
// entries. The last line is `ratio scan/pipeline=X.XX inside/du=Y.YY`.
//
// The scan runs as that home's user: HOME names it, TMPDIR and the system root are empty folders
// beside it. The home is removed at the end unless --keep is given.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/places.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/scan/pipeline.h"
#include "quorvel/scan/size_cache_path.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::desktop;

namespace {

const int kPackages = bench::sized(5000, 100);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print_times(const char* what, const std::vector<double>& t) {
  std::printf("time %s median=%.3fs runs=", what, median(t));
  for (std::size_t i = 0; i < t.size(); ++i) std::printf("%s%.3f", i ? "," : "", t[i]);
  std::printf("\n");
}

// The options `scan_with` builds from default settings with `roots`.
scan::ScanOptions options_for(const devhome::Manifest& m, const fs::path& data) {
  scan::ScanOptions o;
  o.roots = m.roots;
  o.size_cache = scan::default_size_cache();
  o.devices_file = data / "devices.json";
  o.include_agent_roots = true;
  o.include_dev_caches = true;
  o.include_devices = true;
  o.full_tool_inventory = true;
  return o;
}

double pipeline_once(const devhome::Manifest& m, const fs::path& data) {
  const auto options = options_for(m, data);
  return bench::seconds_of([&] {
    auto out = scan::run_scan_observed(adapters::Context::for_home(m.home), options, core::CancellationToken{},
                                       [](const scan::ScanEvent&) {});
    if (!out) {
      std::fprintf(stderr, "bench_desktop_scan: the scan failed: %s\n", out.error().message().c_str());
      std::exit(1);
    }
  });
}

// The desktop program as the scan command sees it: the recording back end, whose main loop runs
// on a thread of its own and counts what it delivers, and the state over the data folder.
struct Desktop {
  explicit Desktop(const devhome::Manifest& m, const fs::path& data) {
    shell::WindowConfig main;
    main.label = "main";
    (void)app.create_window(main);
    auto loaded = AppState::load(adapters::Context::for_home(m.home), data);
    if (!loaded) {
      std::fprintf(stderr, "bench_desktop_scan: the state can't be loaded: %s\n", loaded.error().c_str());
      std::exit(1);
    }
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    state->settings.with([&](Settings& s) { s.roots = m.roots; });
    app.manage(state);
    app.set_event_sink([this](const shell::SentEvent& e) {
      if (e.event != "scan-progress") return;
      ++progress_events;
      largest = std::max(largest.load(), e.payload.size());
    });
    loop = std::thread([this] { app.run(); });
  }
  ~Desktop() {
    app.exit(0);
    loop.join();
  }

  // Waits until the main loop has delivered everything sent so far.
  void drain() {
    std::promise<void> delivered;
    auto done = delivered.get_future();
    app.post([&] { delivered.set_value(); });
    done.wait();
  }

  double scan_once() {
    return bench::seconds_of([&] {
      auto out = app.runtime().block_on(commands::scan_with(app, false, false));
      if (!out || !*out) {
        std::fprintf(stderr, "bench_desktop_scan: scan_with failed: %s\n", !out ? out.error().c_str() : out->error().c_str());
        std::exit(1);
      }
    });
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  std::atomic<std::size_t> progress_events{0};
  std::atomic<std::size_t> largest{0};
  std::thread loop;
};

// A folder of `kPackages` packages, each with a manifest, a source folder and a few files.
fs::path make_packages(const fs::path& base) {
  const fs::path root = base / "node_modules";
  const int fd = bench::make_dir(AT_FDCWD, root.string());
  const std::string body(1500, 'x');
  for (int i = 0; i < kPackages; ++i) {
    const int pkg = bench::make_dir(fd, "pkg-" + std::to_string(i));
    const int lib = bench::make_dir(pkg, "lib");
    for (const auto& [at, name] : {std::pair{pkg, "package.json"}, std::pair{pkg, "index.js"},
                                   std::pair{lib, "a.js"}, std::pair{lib, "b.js"}}) {
      const int f = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (f < 0 || ::write(f, body.data(), body.size() * (1 + i % 3) / 3 + 1) < 0) bench::die(name);
      ::close(f);
    }
    ::close(lib);
    ::close(pkg);
  }
  ::close(fd);
  return root;
}

double look_once(Desktop& d, const fs::path& folder) {
  return bench::seconds_of([&] {
    auto in = d.app.runtime().block_on(commands::look_inside(d.state, folder));
    if (!in || !*in || (*in)->total != static_cast<std::uint64_t>(kPackages)) {
      std::fprintf(stderr, "bench_desktop_scan: look_inside failed\n");
      std::exit(1);
    }
  });
}

double du_once(const fs::path& folder) {
  std::vector<std::string> args{"du", "-s", "-B1"};
  for (int i = 0; i < kPackages; ++i) args.push_back((folder / ("pkg-" + std::to_string(i))).string());
  return bench::seconds_of([&] {
    if (bench::run(args) != 0) bench::die("du");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto [scale, seed, keep, home_dir] = bench::home_args(argc, argv, "bench_desktop_scan");
  if (home_dir) bench::die("--home is not read by bench_desktop_scan");

  char tmpl[] = "/tmp/bench_desktop_scan.XXXXXX";
  if (!::mkdtemp(tmpl)) bench::die("mkdtemp");
  const fs::path base = tmpl;
  fs::create_directories(base / "sysroot");
  fs::create_directories(base / "tmpdir");
  auto made = devhome::generate(base / "gen", seed, scale);
  if (!made) {
    std::fprintf(stderr, "bench_desktop_scan: generating the home failed: %s\n", made.error().message().c_str());
    return 1;
  }
  const devhome::Manifest& m = *made;
  ::setenv("HOME", m.home.c_str(), 1);
  ::setenv("TMPDIR", (base / "tmpdir").c_str(), 1);
  core::path::set_system_root(base / "sysroot");
  const fs::path data = core::places::folder(core::places::Bases::of(m.home), "Library/Application Support/Quorvel");
  std::printf("generated scale %g seed %llu: %zu repositories, %zu build folders, %zu caches\n", scale,
              static_cast<unsigned long long>(seed), m.repositories.size(), m.artifacts.size(), m.caches.size());

  std::vector<double> t_pipeline, t_scan;
  std::size_t events = 0;
  std::size_t largest = 0;
  {
    Desktop desktop(m, data);
    (void)pipeline_once(m, data);  // warms the page cache and the size cache
    for (int run = 0; run < bench::sized(3, 1); ++run) {
      t_pipeline.push_back(pipeline_once(m, data));
      const std::size_t before = desktop.progress_events;
      t_scan.push_back(desktop.scan_once());
      desktop.drain();
      events = desktop.progress_events - before;
    }
    largest = desktop.largest;
  }
  print_times("pipeline", t_pipeline);
  print_times("scan_with", t_scan);
  std::printf("scan-progress events=%zu per_second=%.0f largest_payload=%zu bytes\n", events,
              static_cast<double>(events) / median(t_scan), largest);

  const fs::path packages = make_packages(base);
  std::vector<double> t_inside, t_du;
  {
    Desktop desktop(m, data);
    scan::ScanOutput out;
    scan::ItemEntry item;
    item.path = packages;
    out.report.artifacts.push_back(item);
    desktop.state->scan.with([&](auto& kept) { kept = std::move(out); });
    (void)du_once(packages);
    (void)look_once(desktop, packages);
    for (int run = 0; run < bench::sized(3, 1); ++run) {
      t_du.push_back(du_once(packages));
      t_inside.push_back(look_once(desktop, packages));
    }
  }
  std::printf("inside: %d node_modules-like packages of 4 files each\n", kPackages);
  print_times("du", t_du);
  print_times("look_inside", t_inside);

  if (!keep) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    std::printf("kept %s\n", base.c_str());
  }
  std::printf("ratio scan/pipeline=%.2f inside/du=%.2f\n", median(t_scan) / median(t_pipeline),
              median(t_inside) / median(t_du));
  return 0;
}
