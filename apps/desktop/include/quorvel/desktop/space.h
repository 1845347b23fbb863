#pragma once
// The free-space check after a clean-up and the thinning of local snapshots. Files moved to the
// Trash free nothing until it is emptied, and local snapshots can keep deleted files' blocks
// alive: `check` measures how much free space really came back and, when less than half of
// what was deleted outright did, counts the local snapshots that may hold the rest;
// `start_check_pair` runs two such checks on a thread of their own after a clean-up; `thin`
// asks the system to thin local snapshots.
//
// The snapshots are listed and thinned by `/usr/bin/tmutil`, a macOS program. Where it is not
// installed a short check carries no counts and thinning answers with the runner's error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/core/space_check.h"
#include "quorvel/core/state/store.h"

namespace quorvel::desktop::space {

// The program, time-outs, waits and free-space reading the operations use; tests shorten and
// replace them. The defaults are the real ones.
struct Seams {
  std::filesystem::path tmutil = default_tmutil();
  std::chrono::nanoseconds list_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds thin_timeout = std::chrono::seconds(300);
  std::chrono::nanoseconds thin_settle = std::chrono::seconds(3);  // after thinning, before reading again
  std::chrono::nanoseconds first_wait = std::chrono::seconds(5);   // from the clean-up to the first check
  std::chrono::nanoseconds second_wait = std::chrono::seconds(25);  // from the first check to the second
  // The bytes the volume holding a path offers the user; none when they can't be read.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes = default_free_bytes();

  // `/usr/bin/tmutil` under the system root.
  static std::filesystem::path default_tmutil();
  // The executor's statvfs reading.
  static std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> default_free_bytes();
};

// The reply of thinning. `ok`: tmutil ran and exited 0. `message`: its standard output trimmed
// when `ok`, else its standard error trimmed (possibly empty), or the runner's error text when
// it could not be started. `free_change`: free bytes after minus before; none when either
// reading failed.
struct ThinResult {
  bool ok = false;
  std::string message;
  std::optional<std::int64_t> free_change;
  bool operator==(const ThinResult&) const = default;
};

// {"ok","message","free_change"}, an absent change as null. A message that is not valid UTF-8
// fails the writer (tmutil's output is made valid before it gets here).
void write_json(core::JsonWriter& w, const ThinResult& result);

// Measures once: the free bytes of `folder`'s volume now against `free_before`. The check is
// short when at least 1 GB was deleted outright and less than half of it came back (bytes moved
// to the Trash never count); a short check lists the local snapshots, and carries their counts
// when the listing succeeds. None when the free space can't be read now or `free_before` is
// absent.
std::optional<core::SpaceCheck> check(std::optional<std::int64_t> batch, std::uint64_t deleted_bytes,
                                      std::uint64_t trashed_bytes, std::optional<std::uint64_t> free_before,
                                      const std::filesystem::path& folder, const Seams& seams = {});

// Counts the snapshot names of tmutil's listing: lines are trimmed, empty lines and those ending
// in ":" (the heading) skipped; "com.apple.TimeMachine." names count as Time Machine's,
// "com.apple.os.update-" names as a system update's, any other line as other.
core::LocalSnapshots count_snapshots(std::string_view listing);

// Asks tmutil to thin the start-up volume's local snapshots by `bytes` (at least 1) with the
// highest urgency, waits for the free space to settle and reports the change on `folder`'s
// volume. Blocks for as long as tmutil runs plus the settling wait. Never fails: every tmutil
// problem ends up in `ok` false with its text.
ThinResult thin(std::uint64_t bytes, const std::filesystem::path& folder, const Seams& seams = {});

// What one clean-up hands to its pair of checks.
struct CheckJob {
  std::optional<std::int64_t> batch;  // none when the clean-up had no batch
  std::uint64_t deleted_bytes = 0;
  std::uint64_t trashed_bytes = 0;
  std::optional<std::uint64_t> free_before;  // read just before the clean-up
  std::filesystem::path folder;              // whose volume is measured: the home folder
};

// A step to run on the journal store.
using StoreStep = std::function<void(core::Store&)>;
// Runs a step on the journal store while holding the store's lock.
using WithStore = std::function<void(const StoreStep&)>;
// Sends one check to the interface as the "space-check" event; a failure to send is its own.
using SendCheck = std::function<void(const core::SpaceCheck&)>;

// The pair of checks after one clean-up: waits `first_wait`, checks, and when the check has a
// result keeps it with the batch (replacing the batch's earlier check; a failure to store is
// ignored) and sends it; then waits `second_wait` and does the same once more. A check without
// a result ends the pair at once. Blocks for the whole pair.
void run_check_pair(const CheckJob& job, const WithStore& with_store, const SendCheck& send, const Seams& seams = {});

// `run_check_pair` on a new thread of its own that owns copies of everything it is given, so the
// caller may go away (or the program quit) while it waits. Returns at once. A thread that can't
// be started leaves the clean-up without its checks.
void start_check_pair(CheckJob job, WithStore with_store, SendCheck send, Seams seams = {});

}  // namespace quorvel::desktop::space
