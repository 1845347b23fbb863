#pragma once
// Start at login: an XDG autostart entry, `quorvel-desktop.desktop` in the `autostart` folder
// of `XDG_CONFIG_HOME` (when that is an absolute path) or of `.config` in the home folder, that
// starts the program with "--background". Turning it on writes the entry through a temporary
// sibling; turning it off removes it; whether it is on is whether the entry is there.
// Other entries of the folder are never touched, and a link or anything but a plain file in
// the entry's place is never written through.

#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/adapters/context.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::login_item {

inline constexpr std::string_view kEntryName = "quorvel-desktop.desktop";

// The entry's path for the context's home and environment.
std::filesystem::path entry_path(const adapters::Context& context);

// The entry's text for `program` (an absolute path): its Exec line quotes the path as the
// desktop-entry format asks. None for a path with a line break, a control character or bytes
// that are not UTF-8.
std::optional<std::string> entry_text(const std::filesystem::path& program);

// Writes the entry (making its folders), replacing an earlier one. Fails with "the program's
// path can't be written in a start-up entry" (`entry_text` gave none), or with the path and the
// system's text.
ops::TextResult<void> enable(const adapters::Context& context, const std::filesystem::path& program);
// Removes the entry; nothing to do when it is not there.
ops::TextResult<void> disable(const adapters::Context& context);
// Whether the entry is there as a plain file; fails for anything else in its place.
ops::TextResult<bool> is_enabled(const adapters::Context& context);

}  // namespace quorvel::desktop::login_item
