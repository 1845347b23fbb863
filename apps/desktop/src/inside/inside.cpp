/*
 * Lists one folder, measures its entries in parallel and reports the largest, with totals for all
 * that were listed. A path is accepted only if the last scan reported it, and a new look cancels
 * the one before it. The work runs on the blocking pool, where a watchdog thread cancels the
 * shared token at the deadline. Being cut short is not an error: the answer then holds what was
 * measured and says that it is incomplete.
 */
#include "quorvel/desktop/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/par.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

// One entry as the listing took it.
struct Listed {
  std::string name;  // the bytes of the name
  bool is_dir = false;
};

// Closes a listed folder when it goes out of scope.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool own_type_is_dir(DIR* dir, const dirent& entry) {
  // The listing often gives the type already, which saves a stat per entry. Some file systems
  // leave it unknown, and then the entry itself is asked. A link to a folder counts as no folder
  // either way.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Up to kInsideMaxEntries entries of `folder`, opened without following a link there; the
// listing ends early at an entry the system can't read.
ops::TextResult<std::vector<Listed>> list_entries(const fs::path& folder) {
  // O_NOFOLLOW guards only the last part of the path; links in the parents are still followed.
  // O_DIRECTORY makes anything but a folder fail here.
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::os_error_text(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return core::os_error_text(errno);
  // fdopendir owns the descriptor once it succeeds, and closedir will close it. Releasing it
  // earlier would leak it on failure, and not releasing it would close it twice.
  fd.release();
  std::vector<Listed> out;
  // The dot entries are skipped before they are counted, so they take up none of the limit.
  while (out.size() < kInsideMaxEntries) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    out.push_back({entry->d_name, own_type_is_dir(dir.get(), *entry)});
  }
  return out;
}

// Cancels the token once the deadline has passed, looking every `poll` until told to stop. Its
// first look is made before the constructor returns, so a deadline already passed stops the
// measuring before any entry is measured.
class Watchdog {
 public:
  static ops::TextResult<std::unique_ptr<Watchdog>> start(core::CancellationToken token, const InsideSeams& seams) {
    // The object is on the heap before the thread starts, because the thread keeps a raw pointer
    // to it.
    auto dog = std::unique_ptr<Watchdog>(new Watchdog(std::move(token), seams));
    try {
      dog->thread_ = std::thread([d = dog.get()] { d->watch(); });
    } catch (const std::system_error& e) {
      return std::string("failed to spawn thread: ") + e.what();
    }
    std::unique_lock lock(dog->mutex_);
    // looked_ guards against a first look that ended before this wait began: its notification
    // would be lost, but the flag is still seen.
    dog->changed_.wait(lock, [&] { return dog->looked_; });
    return dog;
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Sets the done flag and waits for the thread to end.
  ~Watchdog() {
    {
      // Set under the mutex, so the watcher can't check done_, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    // There is no thread to join when starting it failed.
    if (thread_.joinable()) thread_.join();
  }

 private:
  Watchdog(core::CancellationToken token, const InsideSeams& seams)
      : token_(std::move(token)), clock_(seams.clock), poll_(seams.poll), deadline_(clock_() + seams.deadline) {}

  void watch() {
    std::unique_lock lock(mutex_);
    for (bool first = true;; first = false) {
      const bool passed = clock_() >= deadline_;
      if (passed) token_.cancel();
      if (first) {
        looked_ = true;
        changed_.notify_all();
      }
      // After the deadline there is nothing left to watch, so the thread ends by itself and the
      // destructor only joins it.
      if (passed || done_) return;
      // Woken early when the measuring ends, so the reply never waits out a poll.
      changed_.wait_for(lock, poll_, [&] { return done_; });
    }
  }

  core::CancellationToken token_;
  // Must stay declared before deadline_: members are initialised in this order, and the deadline
  // is worked out by calling this clock.
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::chrono::nanoseconds poll_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool looked_ = false;
  bool done_ = false;
};

std::vector<std::optional<core::SizeReport>> measure_entries(const fs::path& folder, const std::vector<Listed>& listed,
                                                             const core::CancellationToken& token) {
  // Indices are handed out rather than entries, and the callers read result i as the size of
  // listed[i].
  std::vector<std::size_t> order(listed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  return core::par::par_map(std::move(order), core::par::workers(),
                            [&](std::size_t i) -> std::optional<core::SizeReport> {
                              auto report = core::size::measure(folder / listed[i].name, token);
                              // One entry that can't be measured leaves a gap and doesn't fail the
                              // whole look.
                              if (!report) return std::nullopt;
                              return std::move(report).value();
                            });
}

// Largest first, equal sizes by the names' bytes; the first kInsideShown.
std::vector<InsideEntry> largest(const std::vector<Listed>& listed,
                                 const std::vector<std::optional<core::SizeReport>>& sizes) {
  std::vector<std::size_t> order(listed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // An unmeasured entry counts as 0 bytes, so it sorts among the smallest and is shown with 0.
  auto bytes_of = [&](std::size_t i) -> std::uint64_t { return sizes[i] ? sizes[i]->allocated_bytes : 0; };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Sizes c=10, b=30 and a=30 come out as a, b, c. The tie rule keeps the order the same from
    // one look to the next.
    if (bytes_of(a) != bytes_of(b)) return bytes_of(a) > bytes_of(b);
    return listed[a].name < listed[b].name;
  });
  order.resize(std::min(order.size(), kInsideShown));
  std::vector<InsideEntry> out;
  // Names are made printable only after sorting, as two different names may look alike once
  // converted.
  for (std::size_t i : order) out.push_back({core::text::lossy(listed[i].name), listed[i].is_dir, bytes_of(i)});
  return out;
}

}  // namespace

void write_json(core::JsonWriter& w, const InsideEntry& entry) {
  w.begin_object().key("name").string(entry.name).key("is_dir").boolean(entry.is_dir);
  w.key("bytes").unsigned_integer(entry.bytes).end_object();
}

void write_json(core::JsonWriter& w, const Inside& inside) {
  w.begin_object().key("entries").begin_array();
  for (const auto& entry : inside.entries) write_json(w, entry);
  w.end_array().key("total").unsigned_integer(inside.total).key("items").unsigned_integer(inside.items);
  w.key("complete").boolean(inside.complete).end_object();
}

ops::TextResult<Inside> inside(const fs::path& folder, const core::CancellationToken& token,
                               const InsideSeams& seams) {
  const auto listed = TRY(list_entries(folder));
  std::vector<std::optional<core::SizeReport>> sizes;
  {
    // This block bounds the watchdog's life: it is stopped and joined at the closing brace, before
    // the results are added up.
    auto watchdog = TRY(Watchdog::start(token, seams));
    sizes = measure_entries(folder, listed, token);
  }
  Inside out;
  out.total = listed.size();
  bool all_measured = true;
  for (const auto& size : sizes) {
    all_measured = all_measured && size.has_value();
    // An unmeasured entry still counts as one item. With one entry of 3 files and 1 folder and
    // another unmeasured, items is 5 and complete is false.
    out.items += size ? size->files + size->dirs + size->symlinks : 1;
  }
  // A listing that reached the limit may have left entries out, so a folder with exactly that many
  // is also called incomplete.
  out.complete = all_measured && out.total < kInsideMaxEntries;
  out.entries = largest(listed, sizes);
  return out;
}

namespace {

// Paths are compared whole, so a folder inside a reported one does not qualify. Before the first
// scan is kept, nothing does.
bool is_lookable(const std::optional<scan::ScanOutput>& kept, const fs::path& path) {
  if (!kept) return false;
  const auto& r = kept->report;
  for (const auto* list : {&r.artifacts, &r.scratch, &r.caches}) {
    for (const auto& item : *list) {
      if (item.path == path) return true;
    }
  }
  return false;
}

}  // namespace

runtime::Task<ops::TextResult<Inside>> look_inside(std::shared_ptr<AppState> state, fs::path path,
                                                   InsideSeams seams) {
  if (!state->scan.with([&](const auto& kept) { return is_lookable(kept, path); })) {
    co_return std::string(kUnknownPathText);
  }
  // The copies held in the state and by the task must stand for the same token, or a later look
  // could not stop this one.
  core::CancellationToken token;
  state->look.with([&](std::optional<core::CancellationToken>& held) {
    // The earlier look still measuring stops and answers with what it has.
    if (held) held->cancel();
    held = token;
  });
  auto call = runtime::blocking([path = std::move(path), token, seams = std::move(seams)] {
    return inside(path, token, seams);
  });
  auto outcome = co_await std::move(call);
  // Two layers of failure: this one is the blocking call itself, while the value returned below
  // may still carry an error from the listing or the watchdog.
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
