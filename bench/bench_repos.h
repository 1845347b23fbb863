#pragma once
// The generated repositories the benchmarks share: 100 repositories (times the scale) of about
// 500 folders and 5,000 files each, made from a fixed seed, and the find command that lists
// what a pruned project walk lists.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"

namespace bench::repos {

inline constexpr std::uint64_t kSeed = 0x7e55'2026'1214ULL;

inline void make_file(int at, const std::string& name, const std::string& content = {}) {
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) die("write " + name);
  ::close(fd);
}

inline const char* const kFolderNames[] = {"src", "main", "java", "kotlin", "res", "lib", "utils", "core", "ui", "test"};
inline const char* const kFileNames[] = {"Main.kt", "App.java", "index.ts", "README.md", "util.py",
                                  "icon.png", "strings.xml", "data.json", "style.css", "Makefile"};
inline const char* const kPruned[] = {".git", "node_modules", "build", "dist", "target", "vendor", "Pods", "DerivedData", ".gradle"};

inline const std::string kBroken = "distributionUrl=broken\n";  // stops the walk if it is ever read

inline std::string wrapper(const std::string& version) {
  return "distributionBase=GRADLE_USER_HOME\ndistributionUrl=https\\://services.gradle.org/distributions/gradle-" +
         version + "-bin.zip\n";
}

// A random shape of `folders` folders below the open folder `root`, at most `max_depth` levels
// deep (the root at 0), with `files` files spread over them. Returns the open descriptors of
// the folders made and their depths (the caller closes them).
struct Shape {
  std::vector<int> fds;
  std::vector<int> depth;
};

inline Shape make_shape(int root, int root_depth, std::mt19937_64& rng, std::size_t folders, std::size_t files, int max_depth) {
  Shape s{{root}, {root_depth}};
  for (std::size_t f = 1; f < folders; ++f) {
    std::size_t parent = rng() % s.fds.size();
    if (s.depth[parent] >= max_depth) parent = 0;
    s.fds.push_back(make_dir(s.fds[parent], std::string(kFolderNames[rng() % 10]) + "-" + std::to_string(f)));
    s.depth.push_back(s.depth[parent] + 1);
  }
  for (std::size_t i = 0; i < files; ++i) {
    make_file(s.fds[rng() % s.fds.size()], std::to_string(i) + "-" + kFileNames[rng() % 10], "x");
  }
  return s;
}

inline void close_shape(const Shape& s) {
  for (std::size_t i = 1; i < s.fds.size(); ++i) ::close(s.fds[i]);
}

// The versions each repository names, so that the reading can be checked.
inline std::string gradle_of(std::size_t i) { return "8." + std::to_string(i % 10); }
inline std::string sdk_of(std::size_t i) { return std::to_string(30 + i % 5); }

// One repository: about 500 folders and 5,000 files. About 40% of them lie in folders the walk
// prunes (each holding a broken wrapper), the rest in sources down to 8 levels, with a Gradle
// wrapper and module file, pin files, a virtual environment and a broken wrapper too deep to read.
inline void make_repo(int base, std::size_t i) {
  std::mt19937_64 rng(kSeed ^ (i * 0x9e3779b97f4a7c15ULL));
  const int root = make_dir(base, "repo-" + std::to_string(i));
  for (std::size_t p = 0; p < 4; ++p) {
    const int pruned = make_dir(root, kPruned[(i + p) % 9]);
    Shape s = make_shape(pruned, 1, rng, 50, 500, 6);
    make_file(s.fds.back(), "gradle-wrapper.properties", kBroken);
    close_shape(s);
    ::close(pruned);
  }
  Shape src = make_shape(root, 0, rng, 300, 3000, 8);
  for (std::size_t f = 0; f < src.fds.size(); ++f) {
    if (src.depth[f] >= 7) make_file(src.fds[f], "gradle-wrapper.properties", kBroken);  // folder not listed
  }
  close_shape(src);
  if (i % 2 == 0) {
    const int gradle = make_dir(root, "gradle");
    const int w = make_dir(gradle, "wrapper");
    make_file(w, "gradle-wrapper.properties", wrapper(gradle_of(i)));
    ::close(w);
    ::close(gradle);
  }
  const int app = make_dir(root, "app");
  make_file(app, "build.gradle.kts",
            "plugins { id(\"com.android.application\") }\nandroid {\n  compileSdk = " + sdk_of(i) +
                "\n  buildToolsVersion = \"34.0.0\"\n}\n");
  ::close(app);
  make_file(root, "settings.gradle.kts", "include(\":app\")\n");
  make_file(root, "gradle.properties", "org.gradle.jvmargs=-Xmx2048m\n");
  if (i % 3 == 0) make_file(root, ".nvmrc", "20." + std::to_string(i % 5) + ".0\n");
  make_file(root, "package.json", "{\"name\": \"repo\", \"version\": \"1.0.0\"}\n");
  if (i % 5 == 0) {
    const int venv = make_dir(root, ".venv");
    make_file(venv, "pyvenv.cfg", "home = /usr/bin\nversion = 3.12.1\n");
    ::close(venv);
  }
  ::close(root);
}

// The find command that lists what a project walk lists: the same pruned names, folders listed
// `folder_depth` levels down (entries down to `folder_depth` + 1).
inline std::vector<std::string> find_like_walk(const std::vector<std::filesystem::path>& repos, int folder_depth) {
  std::vector<std::string> cmd{"find"};
  for (const auto& r : repos) cmd.push_back(r.native());
  cmd.insert(cmd.end(), {"-maxdepth", std::to_string(folder_depth + 1)});
  for (const char* a : {"(", "-name", ".*", "-o", "-name", "Pods", "-o", "-name", "dist", "-o",
                        "-name", "build", "-o", "-name", "target", "-o", "-name", "vendor", "-o", "-name",
                        "DerivedData", "-o", "-name", "node_modules", ")", "-prune", "-o", "-print"}) {
    cmd.emplace_back(a);
  }
  return cmd;
}

}  // namespace bench::repos
