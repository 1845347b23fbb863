// bench_cache: generates, from a fixed seed, a home folder in which every catalogue root exists
// and a few caches are large (a Gradle modules-2 of 200,000 files in about 20,000 folders, three
// Node versions of 50,000 files, a jars-9 whose server.key comes last in listing order). Checks
// that the assessment blocks naming the key file find finds, then times, warm and once each, the
// contents walk of modules-2 beside find looking for the same names, and prints the time of
// finding every cache and assessing all of them on the parallel map.
//
//   bench_cache [scale]
//
// `scale` (default 1) multiplies the number of files. All is made in a temporary folder and
// removed at the end.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "quorvel/adapters/activity.h"
#include "quorvel/core/par.h"
#include "quorvel/core/process.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/safety/cache.h"

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;
using bench::die;

namespace {

using bench::seconds_of;

constexpr std::uint64_t kSeed = 0xcac4e'2026'1214ULL;
constexpr std::int64_t kOld = 60LL * 86'400;  // seconds: older than every "used lately" window

const char* const kParts[] = {"core", "api", "impl", "runtime", "common", "annotations", "test", "bom", "util", "io"};
const char* const kExts[] = {".jar", ".pom", ".module", ".sha1", "-sources.jar", ".js", ".json", ".d.ts", ".md", ".map"};

// Makes `rel` below the open folder `base`, parents first.
void mkdirs(int base, const std::string& rel) {
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = rel.find('/', at + 1);
    const std::string part = rel.substr(0, at);
    if (::mkdirat(base, part.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + part);
  }
}

// A small file, dated `age` seconds back (0 keeps the current time).
void make_file(int dir, const std::string& name, std::int64_t age) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  if (::write(fd, "x", 1) != 1) die("write " + name);
  if (age > 0) {
    const timespec t[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    ::futimens(fd, t);
  }
  ::close(fd);
}

// `folders` leaf folders below `root` (three levels: groups, artifacts, versions) holding
// `files` files between them; the leaf paths are returned.
std::vector<std::string> make_tree(int base, const std::string& root, std::size_t leaves, std::size_t files,
                                   std::mt19937_64& rng, std::int64_t age) {
  std::vector<std::string> folders;
  const std::size_t groups = std::max<std::size_t>(1, leaves / 190);
  for (std::size_t i = 0; i < leaves; ++i) {
    const std::size_t g = i % groups, a = (i / groups) % 10;
    folders.push_back(root + "/org." + kParts[g % 10] + std::to_string(g) + "/" + kParts[a] + "-" +
                      std::to_string(a) + "/" + std::to_string(i / (groups * 10)) + "." + std::to_string(rng() % 10));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& f : folders) mkdirs(base, f);
  std::vector<std::vector<std::string>> names(folders.size());
  for (std::size_t i = 0; i < files; ++i) {
    names[rng() % folders.size()].push_back(std::string(kParts[rng() % 10]) + "-" + std::to_string(i) + kExts[rng() % 10]);
  }
  bench::in_parallel(folders.size(), [&](std::size_t i) {
    const int dir = bench::open_dir(base, folders[i].c_str());
    for (const std::string& n : names[i]) make_file(dir, n, age);
    ::close(dir);
  });
  return folders;
}

// `files` files in one folder, then `last` after them; fillers the listing shows after `last`
// are removed, so that it is the final entry a walk meets.
void make_flat_with_last(int base, const std::string& rel, std::size_t files, const std::string& last) {
  mkdirs(base, rel);
  const int dir = bench::open_dir(base, rel.c_str());
  for (std::size_t i = 0; i < files; ++i) make_file(dir, "gradle-api-" + std::to_string(i) + ".jar", 0);
  make_file(dir, last, 0);
  DIR* d = ::fdopendir(::dup(dir));
  if (d == nullptr) die("list " + rel);
  std::vector<std::string> after;
  bool seen = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == last) {
      seen = true;
    } else if (seen && name != "." && name != "..") {
      after.push_back(name);
    }
  }
  ::closedir(d);
  for (const std::string& n : after) ::unlinkat(dir, n.c_str(), 0);
  ::close(dir);
}

// Dates every folder of the tree `age` seconds back, deepest first (files keep their dates).
void age_folders(const fs::path& root, std::int64_t age) {
  std::vector<fs::path> folders{root};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) folders.push_back(e.path());
  }
  const timespec t[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::utimensat(AT_FDCWD, it->c_str(), t, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> find_keys(const fs::path& folder) {
  std::vector<std::string> cmd = {"find", folder.native(), "-xdev", "-type", "f", "("};
  const char* names[] = {"id_rsa", "id_ecdsa", "id_ed25519", "cacerts", "keystore.bin", "*.jks", "*.keystore",
                         "*.bks",  "*.p12",    "*.pfx",      "*.pem",   "*.key",        "*.p8",  "*.der",
                         "*.crt",  "*.cer",    "*.gpg",      "*.kbx"};
  for (const char* n : names) {
    if (cmd.back() != "(") cmd.push_back("-o");
    cmd.push_back("-iname");
    cmd.push_back(n);
  }
  cmd.push_back(")");
  return cmd;
}

std::string first_reason(const core::Assessment& a) {
  return a.reasons.empty() ? "" : std::string(core::json_name(a.reasons.front().code)) + ": " + a.reasons.front().detail;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_cache [scale]\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-cache-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path base = tmpl;
  const safety::Places places{base / "home", base / "tmp", base / "root"};
  const fs::path scratch = base / "find.out";
  auto count = [&](double n) { return std::max<std::size_t>(1, std::llround(n * scale)); };

  std::mt19937_64 rng(kSeed);
  const double gen = seconds_of([&] {
    for (const safety::CacheSpec& top : safety::cache::catalogue()) fs::create_directories(places.root_of(top.pattern));
    const int home = bench::open_dir(AT_FDCWD, places.home.c_str());
    make_tree(home, ".gradle/caches/modules-2/files-2.1", bench::sized(19'000, 200), count(200'000), rng, 0);
    for (const char* v : {"v18.20.4", "v20.17.0", "v22.9.0"}) {
      const std::string root = std::string(".nvm/versions/node/") + v + "/lib/node_modules";
      make_tree(home, root, bench::sized(2'500, 50), count(50'000), rng, kOld);
      mkdirs(home, root + "/npm/node_modules/certifi");
      const int certifi = bench::open_dir(home, (root + "/npm/node_modules/certifi").c_str());
      make_file(certifi, "cacert.pem", kOld);
      ::close(certifi);
    }
    make_flat_with_last(home, ".gradle/caches/jars-9", count(20'000), "server.key");
    ::close(home);
    age_folders(places.home / ".nvm", kOld);
  });
  const auto all = bench::lines_of({"find", base.native(), "-printf", "%y\n"}, scratch.c_str());
  std::printf("generated %zu entries (%zd folders) in %.1f s under %s\n", all.size(),
              std::count(all.begin(), all.end(), "d"), gen, base.c_str());

  core::ScanScope scope;
  if (!scope.add_root(base)) die("scope");
  const core::ProtectionList protections;
  const adapters::Context agents = adapters::Context::for_home(places.home);
  const adapters::AdapterList none;
  const core::ProcessTable table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  const auto activity = adapters::activity::ActivityIndex::make(agents, none, table);
  const safety::SafetyContext context =
      safety::SafetyContext::make(scope, protections, activity).with_version_reading(devices::VersionUse::reader());

  // Untimed: the key file last in listing order is found, by us and by find.
  const fs::path jars = places.home / ".gradle/caches/jars-9";
  const std::string ours = first_reason(safety::cache::assess_cache_cleanup(context, places, jars));
  const auto theirs = bench::lines_of(find_keys(jars), scratch.c_str());
  const bool ok = ours == "valuable_files: has a file that looks like a key, certificate or keystore: server.key" &&
                  theirs == std::vector<std::string>{(jars / "server.key").native()};
  std::printf("check jars-9 ours=\"%s\" find=%s %s\n", ours.c_str(), theirs.empty() ? "-" : theirs.front().c_str(),
              ok ? "ok" : "MISMATCH");
  const fs::path modules = places.home / ".gradle/caches/modules-2";
  const auto warm = safety::cache::assess_cache_cleanup(context, places, modules);
  const auto warm_find = bench::lines_of(find_keys(modules), scratch.c_str());
  std::printf("check modules-2 ours=\"%s\" find=%zu files\n", first_reason(warm).c_str(), warm_find.size());
  if (!ok || warm.risk != core::RiskClass::safe || !warm_find.empty()) {
    std::printf("the walk disagrees with find: no timings\n");
    bench::run({"rm", "-rf", base.native()});
    return 1;
  }

  // Timed, warm, once each.
  const auto find_cmd = find_keys(modules);
  const double t_find = seconds_of([&] { bench::run(find_cmd); });
  const double t_contents = seconds_of([&] { (void)safety::cache::assess_cache_cleanup(context, places, modules); });
  std::printf("time find=%.3fs contents=%.3fs\n", t_find, t_contents);

  std::vector<safety::FoundCache> found;
  const double t_found = seconds_of([&] { found = safety::cache::dev_caches(places); });
  std::vector<core::Assessment> judged;
  const double t_assess = seconds_of([&] {
    judged = core::par::par_map(found, core::par::workers(), [&](const safety::FoundCache& f) {
      return safety::cache::assess_cache_cleanup(context, places, f.path);
    });
  });
  std::map<std::string, std::size_t> risks;
  for (const auto& a : judged) ++risks[std::string(core::json_name(a.risk))];
  std::string summary;
  for (const auto& [risk, n] : risks) summary += " " + risk + "=" + std::to_string(n);
  std::printf("time dev_caches=%.3fs (%zu caches) assess_all=%.3fs on %u workers:%s\n", t_found, found.size(), t_assess,
              core::par::workers(), summary.c_str());

  bench::run({"rm", "-rf", base.native()});
  std::printf("ratio contents/find=%.2f\n", t_contents / t_find);
  return 0;
}
