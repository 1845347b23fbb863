#pragma once
// The one job slot: the desktop program runs one job at a time (a scan, a preview, a clean-up,
// a put-back, an archive restore, emptying the Trash, thinning snapshots, reading an emulator,
// an automatic rule, an update). Work the user starts waits in line for the slot and cancels a
// scan holding it; background work takes it only when it is free and nobody waits. The slot
// and its line live in `AppState` (`begin`, `begin_now`, `end`, `cancel`, `cancel_scans`); this
// header holds their records.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "quorvel/core/cancel.h"

namespace quorvel::desktop {

// The kind of work holding or awaiting the slot; a scan is the one kind that waiting work and
// `cancel_scans` cancel.
enum class Job : std::uint8_t { Scan, Other };

// Why a job did not get the slot, whichever way it asked.
inline constexpr std::string_view kBusyText = "Another scan or cleanup is still running.";

// The job in the slot and the token its work checks.
struct SlotHolder {
  Job job = Job::Other;
  core::CancellationToken token;
};

// A job waiting in line; its token is the one it will hold in the slot.
struct WaitingJob {
  std::uint64_t ticket = 0;
  Job job = Job::Other;
  core::CancellationToken token;
};

// How a job waiting in line looks for the slot: every `look` until `deadline` has passed since
// it asked. `pause` is the wait between two looks; it runs on the blocking pool.
struct SlotTiming {
  std::chrono::nanoseconds look = std::chrono::milliseconds(50);
  std::chrono::nanoseconds deadline = std::chrono::seconds(300);
  std::function<void(std::chrono::nanoseconds)> pause = [](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);
  };
};

}  // namespace quorvel::desktop
