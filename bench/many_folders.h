#pragma once
// Homes of many small build folders, as bench_clean_many and bench_picks clean them: N ignored
// `node_modules` folders of 5 KB each, aged a month, in the packages of git repositories of
// `per_repository` packages each, with the desktop's settings naming the projects folder.

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"

namespace bench::many {

namespace fs = std::filesystem;

inline constexpr std::int64_t kAgeSeconds = 30 * 24 * 3600;

// One layout of N folders: the repositories and, in order, every folder to clean.
struct Layout {
  std::string name;
  fs::path home;
  std::vector<fs::path> repositories;
  std::vector<fs::path> folders;
};

inline void write_file(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    bench::die("write " + path.string());
  }
}

inline void git(const fs::path& dir, const std::vector<std::string>& args) {
  // No packing in the background: it would change the repository while it is measured or removed.
  std::vector<std::string> cmd = {"git", "-C", dir.string(), "-c", "user.name=bench", "-c", "user.email=bench@example",
                                  "-c", "commit.gpgsign=false", "-c", "gc.auto=0"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  if (bench::run(cmd) != 0) bench::die("git " + args.front() + " in " + dir.string());
}

// A month old, files and folders alike, so nothing reads as in use now.
inline void age(const fs::path& path) {
  const struct timespec old[2] = {{::time(nullptr) - kAgeSeconds, 0}, {::time(nullptr) - kAgeSeconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

// The folder's `node_modules`: one package of 5 KB.
inline void make_modules(const fs::path& modules) {
  static const std::string five_kb(5 * 1024, 'x');
  fs::create_directories(modules / "left-pad");
  write_file(modules / "left-pad/index.js", five_kb);
  for (const fs::path& p : {modules / "left-pad/index.js", modules / "left-pad", modules}) age(p);
}

// A home with `count` folders in repositories of `per_repository` packages each, the desktop's
// settings naming its projects folder, and the repositories committed.
inline Layout make_layout(const fs::path& base, const std::string& name, std::size_t count, std::size_t per_repository) {
  Layout layout{name, base / name, {}, {}};
  const fs::path projects = layout.home / "projects";
  fs::create_directories(layout.home / "tmp");
  fs::create_directories(layout.home / ".local/share/quorvel");
  write_file(layout.home / ".local/share/quorvel/settings.json",
             "{\"settings_version\": 1, \"roots\": [\"" + projects.string() + "\"]}");
  for (std::size_t first = 0; first < count; first += per_repository) {
    const fs::path repo = projects / ("repo-" + std::to_string(first / per_repository));
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write_file(repo / ".gitignore", "node_modules/\n");
    for (std::size_t i = first; i < std::min(count, first + per_repository); ++i) {
      const fs::path package = repo / ("pkg-" + std::to_string(i));
      fs::create_directories(package);
      write_file(package / "package.json", "{\"name\": \"pkg-" + std::to_string(i) + "\"}\n");
      layout.folders.push_back(package / "node_modules");
    }
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "packages"});
    layout.repositories.push_back(repo);
  }
  return layout;
}

// The folders made again and the Trash emptied, for the next side's turn.
inline void refill(const Layout& layout) {
  fs::remove_all(layout.home / ".local/share/Trash");
  for (const fs::path& folder : layout.folders) {
    if (!fs::exists(folder)) make_modules(folder);
  }
}

// Every folder gone from its place: what both sides must achieve.
inline void check_all_moved(const Layout& layout, const char* side) {
  for (const fs::path& folder : layout.folders) {
    if (fs::exists(folder)) {
      errno = 0;
      bench::die(std::string(side) + " left " + folder.string() + " in place");
    }
  }
}

}  // namespace bench::many
