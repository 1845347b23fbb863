// bench_clean: carrying out clean-up actions the way a user's clean-up does, timed beside the
// shell commands that do the same work without the checks. In a generated home:
//   - a cache folder the cache catalogue knows (pip's), of 100,000 files, is deleted by
//     `execute_action` (verification, journal, deletion), its twin by `rm -rf`;
//   - another (Homebrew's) goes to the Trash by `execute_action`, its twin by `du -s` and then `mv`;
//   - 512 MiB of JSON-lines conversations in 200 files are archived by `run_archive` (pack,
//     read back, compare, move to the Trash), their twin by `tar --format=gnu -czf` and then
//     `sha256sum` of the files.
// The twins are made from one seed, the cache is warmed by reading them all, each runs once.
//
//   bench_clean [scale] [work folder]   (scale 1 = the sizes above; 0.01 for a quick run.
//                                        Default work folder: a fresh one under /tmp, removed)
//
// Last line: "ratio delete/rm=X.XX trash/du+mv=Y.YY archive/tar=Z.ZZ".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/places.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

using bench::seconds_of;

constexpr double kFiles = 100000;
constexpr double kConversationBytes = 512.0 * 1024 * 1024;
constexpr int kConversations = 200;
constexpr int kFilesPerFolder = 100;

// A cache tree of `files` files, 100 to a folder, of seeded sizes up to 8 KiB.
void make_cache(const fs::path& root, std::uint64_t files, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(0, 8192);
  const std::string bytes(8192, 'z');
  const int root_fd = bench::make_dir(AT_FDCWD, root.native());
  int dir_fd = -1;
  for (std::uint64_t i = 0; i < files; ++i) {
    if (i % kFilesPerFolder == 0) {
      if (dir_fd >= 0) ::close(dir_fd);
      dir_fd = bench::make_dir(root_fd, "d" + std::to_string(i / kFilesPerFolder));
    }
    const std::string name = "e" + std::to_string(i % kFilesPerFolder) + ".bin";
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) bench::die("create " + name);
    const auto n = static_cast<std::size_t>(size(rng));
    if (::write(fd, bytes.data(), n) != static_cast<ssize_t>(n)) bench::die("write " + name);
    ::close(fd);
  }
  if (dir_fd >= 0) ::close(dir_fd);
  ::close(root_fd);
}

// Conversations of Claude Code's transcript form: one JSON object a line, seeded words as text.
void make_conversations(const fs::path& folder, const fs::path& project, std::uint64_t total, std::uint32_t seed) {
  static const char* const kWords[] = {"build", "the",  "test", "fails", "because", "cache", "folder",
                                       "git",   "tree", "moves", "into",  "trash",   "again", "quickly"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1);
  fs::create_directories(folder);
  const std::uint64_t each = total / kConversations;
  std::string line;
  for (int c = 0; c < kConversations; ++c) {
    const std::string id = "s" + std::to_string(c);
    FILE* f = std::fopen((folder / (id + ".jsonl")).c_str(), "w");
    if (!f) bench::die("create conversation " + id);
    std::uint64_t written = 0;
    for (int n = 0; written < each; ++n) {
      line = "{\"cwd\":\"" + project.native() + "\",\"sessionId\":\"" + id + "\",\"n\":" + std::to_string(n) +
             ",\"text\":\"";
      for (int w = 0; w < 40; ++w) (line += kWords[word(rng)]) += ' ';
      line += "\"}\n";
      if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) bench::die("write conversation " + id);
      written += line.size();
    }
    std::fclose(f);
  }
}

// Reads every entry once (and the files' bytes when `contents`), so timing starts warm.
void warm(const fs::path& root, bool contents) {
  std::vector<char> buf(1 << 20);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!contents || it->symlink_status().type() != fs::file_type::regular) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
}

// Plans one accepted request and journals it; stops the program when planning refuses it.
executor::plan::PlannedAction plan_request(const executor::plan::Verifier& v, executor::plan::Request request) {
  auto p = executor::plan::build_plan(v, {std::move(request)});
  if (p.actions.size() != 1) {
    errno = 0;
    bench::die("planning refused the request: " + (p.excluded.empty() ? std::string("?") : p.excluded[0].reason));
  }
  return p.actions[0];
}

executor::run::ActionOutcome execute_one(const executor::plan::PlannedAction& action, const executor::plan::Verifier& v,
                                         core::Store& store, const executor::run::ExecuteOptions& options) {
  const auto entries = executor::run::journal_plan({action}, store, options);
  auto outcome = executor::run::execute_action(action, entries.at(0), v, store, options);
  if (outcome.status != core::OperationStatus::succeeded) {
    errno = 0;
    bench::die("execute_action: " + outcome.message);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double scale = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
  if (!(scale > 0)) {
    errno = EINVAL;
    bench::die("scale");
  }
  fs::path work = argc > 2 ? fs::path(argv[2])
                           : fs::temp_directory_path() / ("bench-clean-" + std::to_string(::getpid()));
  fs::create_directories(work);
  work = fs::canonical(work);
  const fs::path home = work / "home";
  const fs::path caches = core::places::folder(core::places::Bases::of(home, {}), "Library/Caches");
  const fs::path trash = home / ".local/share/Trash/files";
  const fs::path project = home / "code/app";
  const fs::path history = home / ".claude/projects/-code-app";
  const fs::path twins = work / "twins";
  fs::create_directories(trash);
  fs::create_directories(caches);
  fs::create_directories(project);
  fs::create_directories(twins);
  fs::create_directories(home / ".local/share/claude/versions/2.1.5");

  const auto files = static_cast<std::uint64_t>(kFiles * scale);
  const auto bytes = static_cast<std::uint64_t>(kConversationBytes * scale);
  make_cache(caches / "pip", files, 20261214);
  make_cache(twins / "rm", files, 20261214);
  make_cache(caches / "Homebrew", files, 20261215);
  make_cache(twins / "mv", files, 20261215);
  make_conversations(history, project, bytes, 7);
  make_conversations(twins / "conversations", project, bytes, 7);
  std::printf("trees: 4 x %llu files; conversations: 2 x %d files of %llu bytes in all\n",
              static_cast<unsigned long long>(files), kConversations, static_cast<unsigned long long>(bytes));

  adapters::Context context = adapters::Context::for_home(home);
  context.uid = ::getuid();
  core::ScanScope scope;
  if (!scope.add_root(home)) bench::die("scope");
  const executor::plan::Verifier verifier =
      executor::plan::Verifier(context, scope, {}).with_archive_dir(home / "archives");
  auto store = core::Store::open(work / "state.sqlite");
  if (!store) bench::die("journal: " + store.error().message());
  executor::run::ExecuteOptions options;
  options.trash_dir = trash;

  using executor::plan::Disposal;
  using executor::plan::Target;
  const auto delete_action =
      plan_request(verifier, {Target{Target::Cache{caches / "pip"}}, true, Disposal::delete_});
  const auto trash_action = plan_request(verifier, {Target{Target::Cache{caches / "Homebrew"}}, true, Disposal::trash});

  for (const fs::path& p : {caches / "pip", twins / "rm", caches / "Homebrew", twins / "mv"}) {
    warm(p, false);
  }
  warm(history, true);
  warm(twins / "conversations", true);

  const double ours_delete = seconds_of([&] { execute_one(delete_action, verifier, *store, options); });
  const double rm = seconds_of([&] {
    if (bench::run({"rm", "-rf", "--", (twins / "rm").native()}) != 0) bench::die("rm -rf");
  });
  std::printf("execute_action delete %.3f s  rm -rf %.3f s\n", ours_delete, rm);

  const double ours_trash = seconds_of([&] { execute_one(trash_action, verifier, *store, options); });
  const double du_mv = seconds_of([&] {
    if (bench::run({"du", "-s", "--", (twins / "mv").native()}) != 0) bench::die("du -s");
    if (bench::run({"mv", "-T", "--", (twins / "mv").native(), (trash / "mv-twin").native()}) != 0) bench::die("mv");
  });
  std::printf("execute_action trash %.3f s  du -s + mv %.3f s\n", ours_trash, du_mv);

  executor::plan::PlannedAction archive_action{
      Target{Target::ClaudeArchive{project, history}}, executor::plan::Method{executor::plan::Method::ArchiveSessions{home / "archives"}},
      {}, {}, 0, true, {}};
  executor::run::ActionOutcome archived;
  const double ours_archive = seconds_of([&] {
    executor::run::run_archive(archive_action, home / "archives", 1, trash, core::CancellationToken(), archived,
                               executor::run::JournalHandle{});
  });
  if (archived.status != core::OperationStatus::succeeded) {
    errno = 0;
    bench::die("run_archive: " + archived.message);
  }
  std::vector<std::string> sha{"sha256sum", "--"};
  for (int c = 0; c < kConversations; ++c) sha.push_back((twins / "conversations" / ("s" + std::to_string(c) + ".jsonl")).native());
  const double tar = seconds_of([&] {
    if (bench::run({"tar", "--format=gnu", "-czf", (twins / "twin.tar.gz").native(), "-C", (twins / "conversations").native(), "."}) != 0) {
      bench::die("tar");
    }
    if (bench::run(sha) != 0) bench::die("sha256sum");
  });
  std::printf("run_archive %.3f s (%llu bytes)  tar -czf + sha256sum %.3f s (%llu bytes)\n", ours_archive,
              static_cast<unsigned long long>(fs::file_size(*archived.archive)), tar,
              static_cast<unsigned long long>(fs::file_size(twins / "twin.tar.gz")));

  std::printf("ratio delete/rm=%.2f trash/du+mv=%.2f archive/tar=%.2f\n", ours_delete / rm, ours_trash / du_mv,
              ours_archive / tar);
  std::fflush(stdout);
  if (argc <= 2) fs::remove_all(work);
  return 0;
}
