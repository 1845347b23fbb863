#pragma once
// Inside the version rules: the pieces every rule shares and the rules `VersionUse::status`
// dispatches to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/devices/version_status.h"
#include "quorvel/devices/version_use.h"
#include "text_checks.h"

namespace quorvel::devices::version_rules {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t k30DaysMs = 30 * kDayMs;  // 2,592,000,000
inline constexpr std::int64_t k90DaysMs = 90 * kDayMs;  // 7,776,000,000

// Whether `time` lies within the window of `window_ms` counted back from `now_ms`: strictly
// less than the window old, a future time always; no time never.
bool within(std::int64_t now_ms, std::optional<std::int64_t> time, std::int64_t window_ms);

// Whether the first `prefix.size()` bytes of `text` are `prefix`.
using text_checks::starts_with;
bool ends_with(std::string_view text, std::string_view suffix);

// The folder's name: the last component (a trailing "/" ignored) when it is UTF-8 and a real
// name, not "." or "..".
std::optional<std::string> folder_name(const std::filesystem::path& path);

// The folder the version folder lies in (a trailing "/" ignored).
std::filesystem::path parent_of(const std::filesystem::path& path);

enum class Hidden { skip, keep };

// The UTF-8 names of the subfolders of `folder` in listing order; the entry's own type decides,
// so a link is none. Entries that can't be read are left out; a folder that can't be listed
// gives none.
std::vector<std::string> subfolder_names(const std::filesystem::path& folder, Hidden hidden);
// The same, failing with the I/O error when the folder can't be opened or listed.
core::Result<std::vector<std::string>> listed_subfolder_names(const std::filesystem::path& folder, Hidden hidden);

// The sibling names of the version folder: the subfolders of its parent with UTF-8 names not
// starting with ".", in listing order, the folder itself among them. Fails when the parent
// can't be listed.
core::Result<std::vector<std::string>> sibling_names(const std::filesystem::path& path);

// The answer for a version whose siblings can't be listed: whether it is the newest, or the one
// used last, is unknown, and so is the version.
VersionStatus siblings_unknown(const core::Error& error);

// The answer for the kinds whose rule is not built yet: nothing of theirs is offered.
VersionStatus missing_rule();

// The rules, each given the record, the folder and its readable name.
VersionStatus device_support(const VersionUse& use, const std::filesystem::path& path, const std::string& name);
VersionStatus ide_settings(const VersionUse& use, const std::filesystem::path& path, const std::string& name);
VersionStatus editor_cached_data(const VersionUse& use, const std::filesystem::path& path, const std::string& name);
VersionStatus versioned_engine(const VersionUse& use, const std::filesystem::path& path, const std::string& name);
VersionStatus xcode_archive(const VersionUse& use, const std::filesystem::path& path);
VersionStatus gradle_distribution(const VersionUse& use, const std::string& name);
VersionStatus android_sdk(const VersionUse& use, VersionKind::Rule rule, const std::filesystem::path& path,
                          const std::string& name);
VersionStatus android_system_image(const VersionUse& use, const std::filesystem::path& path);

}  // namespace quorvel::devices::version_rules
