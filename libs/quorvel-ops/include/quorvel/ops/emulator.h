#pragma once
// Reading the apps of a closed Android emulator: the emulator is started invisibly and
// read-only in a process group of its own, Android's boot is awaited over adb, the user's apps
// are listed, the emulator is stopped again and what was read goes into the remembered-devices
// file. No emulator started here outlives the `Started` value that owns it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/process.h"
#include "quorvel/devices/android.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::ops::emulator {

// The progress of one read, in this order.
enum class ReadStep : std::uint8_t {
  starting = 0,  // the emulator is about to be started
  reading = 1,   // Android has booted and the apps are being listed
  closing = 2,   // the emulator is being stopped
};

// "starting", "reading" or "closing".
std::string_view step_name(ReadStep step);

// Receives each step of a read.
using Observer = std::function<void(ReadStep)>;

// The waits of a read. The defaults are the product's; tests shorten them.
struct Waits {
  std::chrono::milliseconds boot{240'000};      // for Android to finish booting
  std::chrono::milliseconds poll{1'000};        // between two boot checks
  std::chrono::milliseconds stop{20'000};       // for the emulator to end after "emu kill"
  std::chrono::milliseconds stop_poll{250};     // between two looks while stopping
  std::chrono::milliseconds kill_grace{3'000};  // between SIGTERM and SIGKILL
  std::chrono::milliseconds adb{10'000};        // for each adb command of our own
  // When set, the read as a whole ends by then: no wait for Android, no adb command and no wait
  // for the emulator to quit runs past it. What still runs then is ended (SIGTERM, SIGKILL after
  // `kill_grace`); the adb commands that tidy up after the emulator get a second each at least.
  std::optional<std::chrono::steady_clock::time_point> until;
};

// How to start one emulator process.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours
  int output_fd = -1;  // standard output and standard error go here; standard input is empty
};

// An emulator process started here: the leader of a process group of its own (group id = its
// process id). Destroying it runs `kill`. Move-only.
class Started {
 public:
  // Starts `launch` as the leader of a new process group. Fails with the system's error text.
  static TextResult<Started> spawn(const Launch& launch, const Waits& waits);

  Started(Started&& other) noexcept;
  Started& operator=(Started&& other) noexcept;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started();

  pid_t pid() const { return pid_; }

  // Whether the leader has ended (it is reaped then); its wait status is kept.
  bool ended();
  // The leader's wait status once it has ended (none when it could not be had).
  std::optional<int> status() const { return status_; }

  // While the leader runs: asks the emulator to quit with adb's "emu kill" to `serial` and, when
  // adb passed that on, looks every `stop_poll` for up to `stop` (never past `until`) whether it
  // ended; then `kill`s whatever is left. An emulator adb can't reach is not waited for.
  void stop(const devices::android::AdbServer& adb, std::string_view serial);

  // Signals the whole group while any member of it remains, even after the leader ended:
  // SIGTERM, then after `kill_grace` SIGKILL, then waits for the leader and the group to end.
  void kill();

 private:
  Started(pid_t pid, const Waits& waits) : pid_(pid), waits_(waits) {}
  bool group_alive() const;

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> status_;
  Waits waits_;
};

// The remembered-devices file of the data folder `data_folder`.
std::filesystem::path memory_path(const std::filesystem::path& data_folder);

// Whether `name` may be handed to the emulator as a device's name (`android::passable_name`):
// not empty, not starting with "-", which the emulator would read as one of its options, and of
// the characters Android's tools give AVD names.
bool usable_name(std::string_view name);

// The virtual devices of `home`, in list order, without those running now and those whose name
// is not `usable_name`.
std::vector<std::string> closed_emulators(const std::filesystem::path& home);

// Starts the closed emulator `name` of `home`, reads its apps, stops it and records what was
// read (or why not) in the remembered-devices file `memory`. Blocks until the emulator has
// stopped. Answers the number of apps read, or the error text for the user. A name that the
// device list of `home` does not give now is "this emulator is no longer there", one that is not
// `usable_name` is `android::kUnpassableNameText` (neither is recorded). Android still starting
// is waited for up to `waits.boot` ("the emulator did not finish starting in time"), and the
// whole read, stopping included, keeps to `waits.until` when set; adb failing is not waited
// for: one that hangs past `waits.adb`, or fails three times in a row with anything but the
// device not being up yet, ends the read with its words ("adb failed: {its first error line}",
// "adb did not answer within 10 s"), and the emulator is ended without asking adb. A line
// quoted from the emulator's log or from adb is cut to 300 characters and "…".
TextResult<std::size_t> read_closed(const std::filesystem::path& home, std::string_view name,
                                    const std::filesystem::path& memory, const core::CancellationToken& token,
                                    const Observer& observer, const Waits& waits = {});

// A console port for a new emulator: the first even port from 5682 down to 5554 that no
// emulator in `table` uses and where 127.0.0.1 can be bound at it and the port after it.
std::optional<std::uint16_t> free_port(const core::ProcessTable& table);

// Runs `adb` once with `args` (LC_ALL=C, the server's port when it has one, at most `timeout`);
// its standard output, invalid UTF-8 replaced, when it exited with status 0 in time; otherwise
// none.
std::optional<std::string> adb_text(const devices::android::AdbServer& adb, const std::vector<std::string>& args,
                                    const core::CancellationToken& token,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvel::ops::emulator
