// The tool inventory of a scan, git upkeep over its worker pool, and the re-reading of one item.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/ios.h"
#include "quorvel/tools/agents.h"
#include "quorvel/tools/brew.h"
#include "quorvel/tools/conda.h"
#include "quorvel/tools/docker.h"
#include "quorvel/tools/git.h"
#include "quorvel/tools/golang.h"
#include "quorvel/tools/inventory.h"
#include "quorvel/tools/ollama.h"
#include "quorvel/tools/phone_items.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/rustup.h"
#include "quorvel/tools/shown.h"
#include "quorvel/tools/simctl.h"
#include "quorvel/tools/xcode.h"

namespace quorvel::tools {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSpawnFailed = "failed to spawn thread";
constexpr std::string_view kUpkeepLock = "git upkeep lock";
constexpr std::string_view kBrewStopped = "the Homebrew check stopped abnormally";

// Only the presence of the variable counts: an empty value or `0` turns timing on too.
bool timing_on() { return std::getenv("QUORVEL_TIMING") != nullptr; }

// One whole line in one write, so lines of several workers never mix.
void timing_line(const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // `write` may take only part of the line, so the loop goes on from where it stopped. An error
  // drops the rest, since timing output must not hold up a scan.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string since(Clock::time_point start) { return format_duration(Clock::now() - start); }

void append(std::vector<ToolEntry>& to, std::vector<ToolEntry>&& items) {
  to.insert(to.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// Runs one check on the calling thread and, with timing on, writes its line.
template <class F>
void timed(bool timing, std::string_view label, F&& check) {
  // The check runs whether timing is on or not; only the line depends on it. If the check throws,
  // the exception passes through and no line is written.
  auto start = Clock::now();
  check();
  if (timing) timing_line("timing: tools " + std::string(label) + " " + since(start));
}

// The result slot of one repository. A worker that stopped abnormally leaves it poisoned.
struct Slot {
  std::mutex lock;
  std::vector<ToolEntry> entries;
  bool poisoned = false;
};

}  // namespace

// Uses the largest unit that gives a whole part of at least 1 and keeps the exact fraction without
// its trailing zeros: 1,500,000 ns gives `1.5ms` and 2,000 ns gives `2µs`. A negative duration
// counts as zero and gives `0ns`.
std::string format_duration(std::chrono::nanoseconds elapsed) {
  std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  std::uint64_t whole = 0, frac = 0, unit = 1;
  std::string_view suffix;
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    suffix = "µs";
  } else {
    suffix = "ns";
  }
  whole = ns / unit;
  frac = ns % unit;
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // The remainder loses its leading zeros as a number, so they are put back up to the unit's
    // digit count. For 1,050,000,000 ns the remainder 50,000,000 has 8 digits and seconds need 9,
    // giving `050000000`, which is then cut to `05` for `1.05s`. With plain nanoseconds the
    // remainder is always 0 and this step is skipped.
    std::string padded = std::string(std::to_string(unit).size() - 1 - digits.size(), '0') + digits;
    while (!padded.empty() && padded.back() == '0') padded.pop_back();
    out += "." + padded;
  }
  return out + std::string(suffix);
}

std::size_t upkeep_workers(std::size_t repos) {
  std::size_t cpus = std::thread::hardware_concurrency();
  // The standard lets `hardware_concurrency` return 0 when the count is unknown.
  if (cpus == 0) cpus = 4;
  // There is no use in more workers than repositories: 8 processors and 3 repositories give 3. An
  // empty list still gives 1, a worker that finds no index to take and ends at once.
  return std::clamp<std::size_t>(std::min(cpus, repos), 1, kMaxUpkeepWorkers);
}

// Workers draw repository indexes from one shared counter and each result goes into the slot of
// its index, so the output follows the order of `repos` whichever worker finishes first. Passing 0
// for `workers` lets `upkeep_workers` choose. Cancelling is not an error: the result then holds
// the repositories that were completed before it.
InventoryResult<std::vector<ToolEntry>> git_upkeep(const std::vector<fs::path>& repos,
                                                   const core::CancellationToken& token, std::int64_t now_ms,
                                                   std::size_t workers, const git::Measure& measure) {
  const bool timing = timing_on();
  if (workers == 0) workers = upkeep_workers(repos.size());
  // Created at full size because a slot holds a mutex and can't be moved, which rules out growing
  // the vector later.
  std::vector<Slot> slots(repos.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};  // set when a worker can't be started: the others finish early

  // Captures everything by reference, so the slots, counter and flags must outlive the threads;
  // the inner block around the pool sees to that by joining them first.
  auto work = [&]() {
    while (!stop.load(std::memory_order_relaxed)) {
      if (token.is_cancelled()) return;
      // The atomic increment gives each index to one worker only. Relaxed order is enough, as the
      // counter just hands out numbers and the slots are read after the threads have been joined.
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= repos.size()) return;
      auto start = Clock::now();
      Slot& slot = slots[i];
      std::lock_guard<std::mutex> held(slot.lock);
      // An exception that left a thread's function would end the whole process. It is recorded in
      // the slot instead, and the gathering step below turns it into an error.
      try {
        slot.entries = git::discover(repos[i], token, now_ms, measure);
      } catch (...) {
        slot.poisoned = true;
        return;
      }
      // Set before the repository was done, the token may have cut its branches short: a
      // repository is given whole or not at all.
      if (token.is_cancelled()) {
        slot.entries.clear();
        return;
      }
      if (timing) timing_line("timing:   git " + repos[i].string() + " " + since(start));
    }
  };

  bool spawn_failed = false;
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        spawn_failed = true;
        // The workers already running finish their current repository and take no further one,
        // which keeps the join at the end of the block short.
        stop = true;
        break;
      }
    }
  }  // every worker is joined here

  // Tested before the slots are read: with a worker missing, the early stop may have left
  // repositories undone, and a partial list must not pass for a full one.
  if (spawn_failed) return InventoryError{std::string(kSpawnFailed)};
  std::vector<ToolEntry> out;
  for (auto& slot : slots) {
    std::lock_guard<std::mutex> held(slot.lock);
    // A single poisoned slot fails the whole call, even when the other repositories were read
    // well.
    if (slot.poisoned) return InventoryError{std::string(kUpkeepLock)};
    append(out, std::move(slot.entries));
  }
  return out;
}

InventoryResult<std::vector<ToolEntry>> git_only(const std::vector<fs::path>& repos,
                                                 const core::CancellationToken& token, const git::Measure& measure) {
  return git_upkeep(repos, token, core::time::now_ms(), 0, measure);
}

// Gathers the entries of all checks into one inventory. Homebrew runs on a thread of its own while
// the other checks run one after another on the calling thread; git upkeep starts only after
// Homebrew has been joined. `looked` is a Docker result the caller already has, used in place of a
// second look. An error from Homebrew, git or a thread that can't start discards the whole
// inventory.
InventoryResult<Inventory> discover(const std::vector<fs::path>& repos, bool dev_caches,
                                    const devices::DeviceReport& report, const core::CancellationToken& token,
                                    std::optional<docker::DockerOutcome> looked, const git::Measure& measure) {
  // Read once and handed to the checks, so that their entries are judged against the same moment.
  const std::int64_t now_ms = core::time::now_ms();
  Inventory inv;
  append(inv.entries, simctl::entries(report, now_ms));
  append(inv.entries, phones::entries(report, now_ms));
  const std::optional<fs::path> home = core::path::home_dir();
  const bool timing = timing_on();

  // Both variables are declared outside the block because the Homebrew thread writes to them. They
  // are not read until that thread is joined, so they need no lock. Should another check throw,
  // leaving the block joins the thread before they are destroyed.
  std::vector<ToolEntry> brewed;
  bool brew_failed = false;
  {
    std::optional<std::jthread> brew;
    if (dev_caches && home) {
      try {
        brew.emplace([&]() {
          try {
            brewed = brew::discover(token, now_ms);
          } catch (...) {
            brew_failed = true;
          }
        });
      } catch (const std::system_error&) {
        return InventoryError{std::string(kSpawnFailed)};
      }
    }

    if (dev_caches) {
      timed(timing, "docker", [&] {
        // An outcome that is neither entries nor a note adds nothing to the inventory.
        auto outcome = looked ? std::move(*looked) : docker::discover(token, now_ms);
        if (outcome.kind == docker::DockerOutcome::Kind::entries) append(inv.entries, std::move(outcome.entries));
        if (outcome.kind == docker::DockerOutcome::Kind::note) inv.notes.push_back(std::move(outcome.note));
      });
      timed(timing, "rustup", [&] { append(inv.entries, rustup::discover(repos, token, now_ms)); });
      if (home) {
        timed(timing, "docker disk", [&] {
          append(inv.entries, docker::disk_images(*home, docker::open_disks(), now_ms));
        });
        timed(timing, "go", [&] { append(inv.entries, golang::discover(token, now_ms)); });
        timed(timing, "conda", [&] { append(inv.entries, conda::discover(*home, repos, token, now_ms)); });
        timed(timing, "ollama", [&] { append(inv.entries, ollama::discover(*home, now_ms, token)); });
        timed(timing, "xcode", [&] { append(inv.entries, xcode::discover(*home, repos, token, now_ms)); });
        timed(timing, "shown", [&] {
          auto found = shown::discover(*home, token, now_ms);
          append(inv.entries, std::move(found.entries));
          inv.notes.insert(inv.notes.end(), found.notes.begin(), found.notes.end());
        });
      }
    }
    // Needs only the home folder, so it runs even when developer caches are switched off.
    if (home) timed(timing, "agents", [&] { append(inv.entries, agents::discover(*home, token, now_ms)); });

    if (brew) {
      auto start = Clock::now();
      // The thread would be joined at the end of the block anyway; joining here lets the timing
      // line show just how long Homebrew outlasted the other checks.
      brew->join();
      if (timing) timing_line("timing: tools brew wait " + since(start));
    }
  }
  if (brew_failed) return InventoryError{std::string(kBrewStopped)};
  append(inv.entries, std::move(brewed));

  auto start = Clock::now();
  auto upkeep = git_upkeep(repos, token, now_ms, 0, measure);
  if (!upkeep) return std::move(upkeep).error();
  append(inv.entries, std::move(upkeep).value());
  if (timing) timing_line("timing: tools git " + std::to_string(repos.size()) + " repos " + since(start));
  return inv;
}

namespace {

// The simulator items of a fresh listing of the simulators and their runtimes; empty when the
// listing gives nothing.
std::vector<ToolEntry> simulators_now(const core::CancellationToken& token, std::int64_t now_ms) {
  // Binds the token into the size callback, so cancelling also reaches the measuring of simulator
  // folders.
  const devices::Measure sizes = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
    return measure(folder, token);
  };
  auto listed = devices::ios::discover(sizes, token);
  if (!listed) return {};
  devices::DeviceReport report;
  report.devices = std::move(listed->devices);
  report.runtimes = std::move(listed->runtimes);
  return simctl::entries(report, now_ms);
}

// The fresh list of the check that made an entry with `action`; none when the check can't run.
std::optional<std::vector<ToolEntry>> fresh_list(const ToolEntry& entry, const ToolAction& action,
                                                 const core::CancellationToken& token, std::int64_t now_ms) {
  // The type of the action picks the branch at compile time, and the branch reruns the whole check
  // behind it, not a query for one item. An empty list means the check ran and found nothing,
  // while no list means it could not give an answer.
  const std::optional<fs::path> home = core::path::home_dir();
  return std::visit(
      [&](const auto& a) -> std::optional<std::vector<ToolEntry>> {
        using K = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<K, DockerImageRm> || std::is_same_v<K, DockerBuilderPrune> ||
                      std::is_same_v<K, DockerVolumeRm>) {
          auto outcome = docker::discover(token, now_ms);
          // A note in place of entries says nothing about which items still exist, so it counts as
          // no answer.
          if (outcome.kind != docker::DockerOutcome::Kind::entries) return std::nullopt;
          return std::move(outcome.entries);
        } else if constexpr (std::is_same_v<K, SimctlDeleteUnavailable> || std::is_same_v<K, SimctlDelete> ||
                             std::is_same_v<K, SimctlErase> || std::is_same_v<K, SimctlRuntimeDelete>) {
          return simulators_now(token, now_ms);
        } else if constexpr (std::is_same_v<K, RustupUninstall>) {
          return rustup::discover(a.repos, token, now_ms);
        } else if constexpr (std::is_same_v<K, GitBranchDelete> || std::is_same_v<K, GitLfsPrune>) {
          auto entries = git::discover(a.repo, token, now_ms);
          if (token.is_cancelled()) return std::nullopt;  // its branches may not all have been read
          return entries;
        } else if constexpr (std::is_same_v<K, GoCleanModcache> || std::is_same_v<K, GoCleanCache>) {
          return golang::discover(token, now_ms);
        } else if constexpr (std::is_same_v<K, BrewCleanup>) {
          return brew::discover(token, now_ms);
        } else if constexpr (std::is_same_v<K, DevicectlUninstall> || std::is_same_v<K, AdbUninstall>) {
          return phones::refresh(entry, token);
        } else {
          // The remaining kinds all start from the home folder and can't be checked without it.
          if (!home) return std::nullopt;
          if constexpr (std::is_same_v<K, CondaClean>) {
            return conda::discover(*home, {}, token, now_ms);
          } else if constexpr (std::is_same_v<K, CondaEnvRemove>) {
            return conda::discover(*home, a.repos, token, now_ms);
          } else if constexpr (std::is_same_v<K, OllamaRm>) {
            auto entries = ollama::discover(*home, now_ms, token);
            // A cancelled run hands back an empty list, which would otherwise read as if no model
            // were left.
            if (token.is_cancelled()) return std::nullopt;
            return entries;
          } else if constexpr (std::is_same_v<K, SimctlSetDeleteAll>) {
            return xcode::discover(*home, {}, token, now_ms);
          } else if constexpr (std::is_same_v<K, TrashApp>) {
            return xcode::discover(*home, a.repos, token, now_ms);
          } else {
            // An action type added without a branch of its own stops the build here instead of
            // being sent to the agents check.
            static_assert(std::is_same_v<K, CodexDelete> || std::is_same_v<K, OpenCodeDelete>);
            return agents::discover(*home, token, now_ms);
          }
        }
      },
      action.value);
}

}  // namespace

// Reruns the check behind an entry and picks out the item with the same id, so the caller gets
// present sizes and findings. For `go:modcache` that lists both Go caches again and returns the
// module one. The result is empty when the entry has no action, the check gives no answer or the
// id is gone; the caller can't tell these apart.
std::optional<ToolEntry> refresh(const ToolEntry& entry, const core::CancellationToken& token) {
  if (!entry.action) return std::nullopt;
  auto fresh = fresh_list(entry, *entry.action, token, core::time::now_ms());
  if (!fresh) return std::nullopt;
  for (auto& e : *fresh) {
    if (e.id == entry.id) return std::move(e);
  }
  return std::nullopt;
}

}  // namespace quorvel::tools
