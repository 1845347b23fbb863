#pragma once
// What the interface can't do inside the web view: put text on the clipboard, tell the system's
// version and language and the space of the home folder's volume, and put the command-line tool
// on the user's search path through a link `.local/bin/quorvel` in the home folder.
//
// The clipboard program is started directly (not through the command runner, which would end
// the process a clipboard program leaves behind to serve the copied text). The system's privacy
// panes have no counterpart here: `open_privacy_settings` reads its argument and does nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/desktop/dispatch/args.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// The most bytes `copy_text` puts on the clipboard.
inline constexpr std::size_t kMaxClipboardBytes = 65536;
// The longest version text, in bytes.
inline constexpr std::size_t kMaxVersionBytes = 31;
// The longest name of the system, in bytes.
inline constexpr std::size_t kMaxSystemNameBytes = 127;

inline constexpr std::string_view kNothingToCopyText = "Nothing to copy, or too much.";
inline constexpr std::string_view kCouldNotCopyText = "Could not copy.";
inline constexpr std::string_view kTranslocatedText =
    "Move Quorvel to your Applications folder first, then link the command line tool.";
inline constexpr std::string_view kNoToolText = "This copy of Quorvel has no command line tool.";
inline constexpr std::string_view kLeftAloneText = " is something else; it was left alone.";

// Where the system's version is read, and the link that names the running executable.
inline constexpr char kOsReleasePath[] = "/etc/os-release";
inline constexpr char kSelfExePath[] = "/proc/self/exe";

// The programs the system commands start; tests point them at stand-ins.
struct SystemPrograms {
  std::filesystem::path wl_copy = "/usr/bin/wl-copy";  // under a Wayland session
  std::filesystem::path xclip = "/usr/bin/xclip";      // otherwise
};

// Where the system commands look; the defaults are the program's.
struct SystemSeams {
  SystemPrograms programs;
  // How long the clipboard program may take over its input, and to exit once it is closed.
  std::chrono::nanoseconds clipboard_timeout = std::chrono::seconds(10);
  std::filesystem::path os_release = kOsReleasePath;
  // A link naming the running program's executable.
  std::filesystem::path self_exe = kSelfExePath;
};

// Puts `text` (its bytes unchanged) on the clipboard: `wl-copy` when WAYLAND_DISPLAY is set,
// else `xclip -selection clipboard`, in a session of its own with LANG=en_US.UTF-8, the text on
// a pipe as its input, its output discarded. Fails with the system's text when the program
// can't be started or written to (it is then killed and reaped), and with "Could not copy."
// when it exits otherwise than with 0, or is still taking its input or still running
// `timeout` after its input was closed (killed and reaped).
ops::TextResult<void> write_clipboard(std::string_view text, const SystemPrograms& programs,
                                      std::chrono::nanoseconds timeout);

// The `VERSION_ID` of an os-release file's text (the last one given, its shell quotes
// removed), trimmed of white space, with invalid UTF-8 replaced; none when absent, empty or
// longer than kMaxVersionBytes.
std::optional<std::string> version_from_os_release(std::string_view text);

// `version_from_os_release` of the regular file `os_release` (a link to one is followed); none
// when it can't be read or is no regular file.
std::optional<std::string> read_macos_version(const std::filesystem::path& os_release = kOsReleasePath);

// The distribution as an os-release text names it for people, with its version: `PRETTY_NAME`
// ("Debian GNU/Linux 12 (bookworm)"), else `NAME` (os-release's default "Linux") followed by a
// blank and `VERSION_ID` when there is one. Values are read as `version_from_os_release` reads
// its own; one longer than kMaxSystemNameBytes counts as absent.
std::string system_name_from_os_release(std::string_view text);

// `system_name_from_os_release` of the regular file `os_release` (a link to one is followed);
// none when it can't be read or is no regular file. What the problem report names the system by.
std::optional<std::string> read_system_name(const std::filesystem::path& os_release = kOsReleasePath);

using PrivacyPane = dispatch::PrivacyPane;

// The space of the volume that holds a folder.
struct DiskSpace {
  std::uint64_t free_bytes = 0;  // available to the user
  std::uint64_t total_bytes = 0;
  bool operator==(const DiskSpace&) const = default;
};

void write_json(core::JsonWriter& w, const DiskSpace& space);

// The space of the volume holding `home`; none when `home` is null or the volume can't be asked.
std::optional<DiskSpace> disk_space(const char* home);

// Where the command-line tool is and whether the user's link reaches it.
struct CliLink {
  std::filesystem::path tool;  // `quorvel` beside the running executable; empty when unknown
  std::filesystem::path link;  // `.local/bin/quorvel` in the home folder
  bool linked = false;         // the link's target, as stored, equals `tool`
  bool occupied = false;       // something else stands at `link`
  bool translocated = false;   // only a macOS copy run from a download is: never here
  bool operator==(const CliLink&) const = default;
};

// Writes the keys "tool", "link", "linked", "occupied", "translocated"; paths as text with
// invalid UTF-8 replaced.
void write_json(core::JsonWriter& w, const CliLink& link);

// The link's state for `home`, the executable named by the link `self_exe`. Never fails: what
// can't be read counts as absent.
CliLink cli_link_state(const std::filesystem::path& home, const std::filesystem::path& self_exe = kSelfExePath);

// Links `.local/bin/quorvel` in the state's home folder to the tool, creating the folder. An
// existing link to a copy of the tool (a target ending in "Contents/MacOS/quorvel",
// "debug/quorvel" or "lib/quorvel/quorvel") is replaced; anything else there fails with its
// path and " is something else; it was left alone.". Fails with "This copy of Quorvel has no
// command line tool." when the tool is no regular file, and with the system's text when a step
// on disk fails. Gives the new state.
ops::TextResult<CliLink> install_cli_link(const AppState& state,
                                          const std::filesystem::path& self_exe = kSelfExePath);

// Binds `copy_text`, `open_privacy_settings`, `macos_version`, `system_language`,
// `disk_space`, `cli_link` and `install_cli_link`.
void bind_system_commands(dispatch::Dispatcher& dispatcher, SystemSeams seams = {});

}  // namespace quorvel::desktop::commands
