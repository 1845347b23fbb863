#pragma once
// The part of the desktop's `settings.json` that both programs honour: the folders the user
// lets the system manage, the user's protections and kept names, and whether developer caches
// are scanned. Reading it is also the version gate of the file: a file written by a newer
// release is refused here, in both programs, with one text.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "quorvel/ops/text_result.h"

namespace quorvel::ops::settings {

// The settings format this release reads and writes.
inline constexpr std::uint32_t kSettingsVersion = 1;

struct CoreSettings {
  std::uint32_t settings_version = 1;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> protections;
  std::vector<std::string> protected_names;
  bool dev_caches = true;
  bool operator==(const CoreSettings&) const = default;
};

// Reads the text of `settings.json`: missing keys take their defaults, other keys are skipped.
// Fails with the JSON reader's text (not JSON, a value of the wrong type, a key given twice), or
// with "written by a newer Quorvel (settings version {v}); update Quorvel" for a version of 2 or
// more. Reads no file.
TextResult<CoreSettings> parse(std::string_view text);

}  // namespace quorvel::ops::settings

namespace quorvel::ops {
using settings::CoreSettings;
}  // namespace quorvel::ops
