#pragma once
// The program's updates: `check_update` asks the maker's feed whether a newer version exists;
// `install_update` downloads it, checks its minisign signature with the configured key, puts it
// in place of the install folder and restarts the program.
//
// The feed is a JSON object: "version" (the newest), "notes" and "pub_date" (optional), and
// "platforms", keyed by platform name ("linux-x86_64", "linux-aarch64"), each entry holding "url"
// (the .tar.gz of the install folder), "signature" (the signature file's text as base64) and,
// optionally, "size" (the archive's length in bytes, which bounds the download).
// A version is newer when its dot parts compare greater, number by number.
//
// The install never holds the job slot while it downloads, and holds it from before it touches
// the install folder until the restart: a clean-up the user started meanwhile is waited for, a
// scan is cancelled.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/updater/fetch.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::updater {

inline constexpr std::string_view kNoUpdateText = "There is no update.";

// A newer version the feed offers for this platform.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the signature file's text as base64
  std::optional<std::uint64_t> size;  // the archive's length, when the feed states it
};

// The reply of `check_update`.
struct UpdateInfo {
  std::string current;
  bool enabled = true;
  std::optional<std::string> available;
  std::optional<std::string> notes;
  std::optional<std::string> error;
};

// {"current", "enabled", "available", "notes", "error"} in this order.
void write_json(core::JsonWriter& w, const UpdateInfo& info);

// This build's platform name in the feed: "linux-x86_64" or "linux-aarch64".
std::string_view platform();

// Where the updater reaches the feed, which key it trusts, where the program is installed and
// how it starts again. The program leaves them unset: the configuration's feed address and key,
// the folder holding the running program, and an exec of its `quorvel-desktop` in place of this
// process. Tests point them at a loopback server, a key of their own, a temporary folder and a
// recording restart.
struct UpdaterSeams {
  std::optional<std::string> feed;
  std::optional<std::string> pubkey;  // the key file's text as base64
  Transport transport;
  std::optional<std::filesystem::path> install_dir;
  // Starts the installed program; returns only when it could not ("cannot restart: ...") or,
  // in tests, with nothing once the restart was recorded.
  std::function<std::optional<std::string>(const std::filesystem::path& install_dir)> restart;
  // Where the archive is downloaded, as an unnamed file; none: the system's temporary folder.
  std::optional<std::filesystem::path> download_dir;
};

// Reads the feed text against the running version `current`: the update when the feed's version
// is newer, none when it is not. Fails with "the update feed can't be read: {why}" or "the
// update feed has no entry for {platform}".
ops::TextResult<std::optional<Update>> read_feed(std::string_view text, std::string_view current);

// Fetches and reads the feed. Blocks: run it on the blocking pool.
ops::TextResult<std::optional<Update>> find(const shell::AppConfig& config, const UpdaterSeams& seams);

// `check_update`: never fails; a failed check is told in `error`.
runtime::Task<UpdateInfo> check_update(shell::App& app, UpdaterSeams seams = {});

// `install_update`: finds the update ("There is no update." without one), takes and releases
// the job slot (a running scan is cancelled, other work waited for), downloads the archive and
// checks its signature without the slot, then takes the slot again, installs and restarts while
// holding it. Any failure is the reply and leaves the install folder as it was; not getting the
// slot is the slot's text ("Another scan or cleanup is still running.").
runtime::Task<ops::TextResult<void>> install_update(shell::App& app, UpdaterSeams seams = {});

// Binds `check_update` and `install_update`.
void bind_updater_commands(dispatch::Dispatcher& dispatcher, UpdaterSeams seams = {});

}  // namespace quorvel::desktop::updater
