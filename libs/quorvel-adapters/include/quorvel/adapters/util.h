#pragma once
// The small file and text readers every adapter shares. None of them fails with an error: each
// answers "nothing" (no value, false or an empty list) when a file is missing, unreadable or
// malformed, because an adapter must keep going when an agent's data is partial or odd.
//
// Agents' files are read only when they are regular files (links followed), opened without
// blocking: a FIFO or a device named like a transcript answers "nothing" at once instead of
// hanging the scan. They keep no state and may run on any number of threads at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"

namespace quorvel::adapters::util {

// Opens `path` for reading when it is a regular file (links followed); none for anything else
// (a FIFO, a device, a folder, a missing or unreadable file). Never blocks on the open.
std::optional<core::Fd> open_regular(const std::filesystem::path& path);

// The whole content of the regular file at `path` when it holds at most `max_bytes`; none when
// it is larger, not a regular file, or can't be read.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes);

// How the bundle version is read: the program (macOS's plutil) and how long it may run.
struct PlutilOptions {
  std::filesystem::path program = "/usr/bin/plutil";
  std::chrono::nanoseconds timeout = core::kDefaultCommandTimeout;
};

// The short version ("CFBundleShortVersionString") of the application bundle at `bundle`, read
// from its Contents/Info.plist with plutil. None when the file is not a regular file, plutil
// can't be run, fails, times out or prints nothing but white space.
std::optional<std::string> app_version(const std::filesystem::path& bundle);
std::optional<std::string> app_version_with(const std::filesystem::path& bundle, const PlutilOptions& plutil);

// The modification time of `path` (links followed) in ms since the epoch; none when it can't
// be read or lies before 1970.
std::optional<std::int64_t> modified_ms(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, both normalised lexically and compared component
// by component; false when either is relative. Touches nothing on disk.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The first of `names` that is a folder (links followed) in the context's applications folder,
// then in Applications of the home folder.
std::optional<std::filesystem::path> installed_app(const Context& context, const std::vector<std::string>& names);

// The first of `names` found, as joined (not resolved), in the folders of the context's PATH,
// the per-user tool folders of the home folder, the context's command folders and the bin
// folders of the Node versions under .nvm, fnm and volta. Any entry counts, a dangling link
// too; nothing checks that it is executable.
std::optional<std::filesystem::path> installed_command(const Context& context,
                                                       const std::vector<std::string>& names);

// The first entry of the home folder's editor extension folders whose name, lower-cased in
// ASCII, starts with one of `ids` lower-cased and followed by "-".
std::optional<std::filesystem::path> installed_extension(const Context& context, const std::vector<std::string>& ids);

// The name of the entry of `folder` with the highest version: names whose part before the
// first "-" or "+" is at least two dot-separated decimal numbers, ordered by those numbers and
// then by name. None when the folder can't be listed or no entry counts.
std::optional<std::string> newest_version_in(const std::filesystem::path& folder);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; the day may run
// past the month's end. Saturates at the 64-bit limits instead of overflowing.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// Milliseconds since the epoch of a UTC text "Y-M-DTh:m:s[.fff]Z"; none for any other form, a
// value out of range, or a time whose milliseconds don't fit in 64 bits.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

namespace detail {
// Reads at most `lines` lines of the JSON Lines file at `path` (zstd-decoded when its extension
// is "zst") and hands each one that parses to `visit` until it returns true. Stops early, as at
// the end of the file, once `token` (when given) is cancelled.
void scan_jsonl_head(const std::filesystem::path& path, std::uint64_t lines,
                     const std::function<bool(const core::Json&)>& visit,
                     const core::CancellationToken* token = nullptr);
}  // namespace detail

// Hands the first `lines` lines of a JSON Lines transcript, parsed, to `test` and gives its
// first result (`test` returns an optional). A line longer than 262,143 bytes or that does not
// parse counts as a line and is skipped; a line that runs past 8 MiB, a read or decoding error
// or a cancelled `token` ends the search with none. A ".zst" file is decoded as a stream, never
// whole, with a window of at most 8 MiB (a frame asking for more is a decoding error).
template <class Test>
auto find_in_jsonl_head(const std::filesystem::path& path, std::uint64_t lines, Test&& test,
                        const core::CancellationToken* token = nullptr)
    -> std::remove_cvref_t<std::invoke_result_t<Test&, const core::Json&>> {
  std::remove_cvref_t<std::invoke_result_t<Test&, const core::Json&>> result;
  detail::scan_jsonl_head(
      path, lines,
      [&](const core::Json& value) {
        result = test(value);
        return result.has_value();
      },
      token);
  return result;
}

// The value of the last `"key":"` in the final `bytes` bytes of the file, up to the next double
// quote (escapes are not read); none when absent, unclosed or not valid UTF-8.
std::optional<std::string> last_string_in_tail(const std::filesystem::path& path, std::string_view key,
                                               std::uint64_t bytes);

// The regular files (links followed) of `folder` whose extension is exactly `extension`, in
// listing order; empty when the folder can't be read.
std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& folder,
                                                        std::string_view extension);

// The entries of `folder` that are folders by their own metadata (a link to a folder is not),
// in listing order; empty when the folder can't be read.
std::vector<std::filesystem::path> subdirs(const std::filesystem::path& folder);

// Whether a process with this id exists (signal 0 can be sent, or only permission is lacking).
// False for 0 and negative ids.
bool pid_alive(std::int32_t pid);

// The member `name` of a JSON object when it is a string.
std::optional<std::string> str_field(const core::Json& value, std::string_view name);

}  // namespace quorvel::adapters::util
