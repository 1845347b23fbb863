#pragma once
// Reading a command's arguments from the JSON object the interface sends: each key of the
// command's table row, in order, read as its type. A refusal names the command and the key.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/dispatch/commands.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/executor/plan.h"
#include "quorvel/ops/selection.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::dispatch {

enum class PanelAction : std::uint8_t { open, scan, clean, quit, stop };
enum class PrivacyPane : std::uint8_t { full_disk_access, files_and_folders };

// One argument's value; `std::monostate` for an optional argument that was absent or null.
using ArgValue = std::variant<std::monostate, bool, std::string, std::uint32_t, std::uint64_t, std::int64_t,
                              std::vector<std::int64_t>, Settings, std::vector<ops::selection::Selection>,
                              executor::plan::Disposal, Rule, PanelAction, PrivacyPane>;

// Reads one value as `type`; the error is the reason alone ("invalid type: string \"5\",
// expected u32").
ops::TextResult<ArgValue> read_value(ArgType type, const core::Json& value);

// Reads every argument of `command` from `args` (an object; null counts as an empty one).
// Keys the command does not name are ignored. Fails with "invalid args `{key}` for command
// `{name}`: {reason}", or "invalid args for command `{name}`: ..." when `args` is no object.
ops::TextResult<std::vector<ArgValue>> read_args(const CommandSpec& command, const core::Json& args);

// `read_args` of JSON text, read strictly: a key given twice anywhere refuses the call
// ("invalid args for command `save_settings`: duplicate key \"language\"").
ops::TextResult<std::vector<ArgValue>> read_args_text(const CommandSpec& command, std::string_view args);

}  // namespace quorvel::desktop::dispatch
