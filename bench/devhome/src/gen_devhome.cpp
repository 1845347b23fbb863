// gen_devhome DIR --seed N --scale S: makes a developer home in DIR/home and its manifest
// DIR/devhome.json, then prints what it made and the number of items a scan reports of it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvel/devhome/devhome.h"

namespace {

// Callers return this result straight from main, so a bad command line exits with 2, while a
// failed generation exits with 1.
int usage() {
  std::fputs("usage: gen_devhome DIR [--seed N] [--scale S]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::uint64_t seed = 1;
  double scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    char* end = nullptr;
    // An option given last, with no value after it, fails this test and, because it starts with a
    // dash, falls through to the usage message.
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], &end, 10);
      // `end` stops at the first character that isn't part of the number, so `--seed 12x` leaves
      // it at the x and is refused rather than read as 12.
      if (*end != '\0') return usage();
    } else if (a == "--scale" && i + 1 < argc) {
      scale = std::strtod(argv[++i], &end);
      if (*end != '\0') return usage();
    } else if (!a.starts_with("-") && dir.empty()) {
      dir = a;
    } else {
      // Reached by unknown options and by a second folder, since `dir` is already filled by then.
      return usage();
    }
  }
  if (dir.empty()) return usage();
  // A steady clock keeps the duration right even if the system time is changed during the run.
  const auto started = std::chrono::steady_clock::now();
  auto manifest = quorvel::devhome::generate(dir, seed, scale);
  if (!manifest) {
    std::fprintf(stderr, "gen_devhome: %s\n", manifest.error().message().c_str());
    return 1;
  }
  // Taken before the printing below, so the time covers generation alone.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("home %s\n", manifest->home.c_str());
  std::printf("repositories %zu, worktrees %zu, build outputs %zu, caches %zu (+%zu in use), scratch %zu, "
              "projects %zu, device items %zu\n",
              manifest->repositories.size(), manifest->worktrees.size(), manifest->artifacts.size(),
              manifest->caches.size(), manifest->caches_in_use.size(), manifest->scratch.size(),
              manifest->projects.size(), manifest->device_items.size());
  std::printf("items %zu\n", quorvel::devhome::item_count(*manifest));
  std::printf("generated in %.2f s\n", seconds);
  return 0;
}
