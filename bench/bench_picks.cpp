// bench_picks: the desktop at thousands of picks. A home of N small build folders (bench_clean_many's
// layout, ten to a repository), scanned by the test host and cleaned to the Trash from the Storage
// view in headless Chromium with motion on (../apps/desktop/interface/bench/picks.mjs): every
// ready item picked, the sheet's check and preview, the sweep, until the done state. For N =
// 3,000 and 10,000 (times the scale) it prints, each the median of its rounds: the preview
// (`preview_cleanup` sent to answered, and the Clean button to the confirm button), the page's
// longest task and all its long tasks together from the Clean button to the done state, and the
// time from the last item moved to the done state.
//
//   bench_picks [scale] [--keep DIR]   (scale 1 = the sizes above; the larger home takes about
//   200 MB and a few minutes to make)
//
// Last line: "ratio preview=X frozen=Y done=Z": the preview's time per pick at the larger N over
// that at the smaller (goal at most 1.3: it grows with the picks), the longest task at the larger
// N in seconds (goal at most 0.2: the page keeps drawing) and the time from the last move to the
// done state there in seconds (goal at most 2.5, the sweep's own landing and seal included).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "browser_bench.h"
#include "many_folders.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPerRepository = 10;

// One round's figures as picks.mjs writes them: `name=value` words.
std::map<std::string, double> read_figures(const fs::path& file) {
  std::ifstream in(file);
  std::map<std::string, double> out;
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  }
  return out;
}

struct Figures {
  double picks = 0;
  bench::Spread preview, sheet, longest, long_tasks, done;
};

Figures measure(const fs::path& base, std::size_t n, int rounds) {
  const bench::many::Layout layout = bench::many::make_layout(base, "picks-" + std::to_string(n), n, kPerRepository);
  // The desktop's own settings are made by the script (the layout's are the command line's).
  fs::remove(layout.home / ".local/share/quorvel/settings.json");
  std::vector<double> preview, sheet, longest, long_tasks, done;
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    bench::many::refill(layout);
    const fs::path file = base / ("figures-" + std::to_string(n) + ".txt");
    std::fflush(stdout);
    const int status = bench::browser::run_inherited(
        {QUORVEL_NODE, BENCH_SCRIPT, layout.home.string(), (layout.home / "projects").string(), file.string()});
    if (status != 0) {
      errno = 0;
      bench::die("the browser script ended with " + std::to_string(status));
    }
    auto got = read_figures(file);
    f.picks = got["picks"];
    preview.push_back(got["preview_ms"]);
    sheet.push_back(got["sheet_ms"]);
    longest.push_back(got["longest_task_ms"]);
    long_tasks.push_back(got["long_tasks_ms"]);
    done.push_back(got["done_ms"]);
  }
  f.preview = bench::spread_of(preview);
  f.sheet = bench::spread_of(sheet);
  f.longest = bench::spread_of(longest);
  f.long_tasks = bench::spread_of(long_tasks);
  f.done = bench::spread_of(done);
  std::printf("%zu folders, %.0f picks: preview %.0f ms (%.0f..%.0f), to the confirm button %.0f ms; longest task %.0f ms "
              "(%.0f..%.0f), long tasks %.0f ms; last move to done %.0f ms (%.0f..%.0f)\n",
              n, f.picks, f.preview.median, f.preview.low, f.preview.high, f.sheet.median, f.longest.median,
              f.longest.low, f.longest.high, f.long_tasks.median, f.done.median, f.done.low, f.done.high);
  std::fflush(stdout);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TreeArgs args = bench::tree_args(argc, argv, "bench_picks");
  const char* rounds_text = std::getenv("QUORVEL_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 3;
  ::setenv("QUORVEL_TEST_HOST", QUORVEL_TEST_HOST, 1);
  ::setenv("QUORVEL_INTERFACE_DIST", QUORVEL_INTERFACE_DIST, 1);
  const std::size_t small = std::max<std::size_t>(10, static_cast<std::size_t>(3000 * args.scale + 0.5));
  const std::size_t large = std::max<std::size_t>(30, static_cast<std::size_t>(10000 * args.scale + 0.5));
  const Figures s = measure(args.base, small, rounds);
  const Figures l = measure(args.base, large, rounds);
  const double linear = (l.preview.median / l.picks) / (s.preview.median / s.picks);
  const double frozen = l.longest.median / 1000;
  const double done = l.done.median / 1000;
  std::printf("goals: preview linear <= 1.3 %s, longest task <= 0.2 s %s, last move to done <= 2.5 s %s\n",
              linear <= 1.3 ? "met" : "missed", frozen <= 0.2 ? "met" : "missed", done <= 2.5 ? "met" : "missed");
  std::printf("ratio preview=%.2f frozen=%.2f done=%.2f\n", linear, frozen, done);
  if (!args.kept) fs::remove_all(args.base);
  return 0;
}
