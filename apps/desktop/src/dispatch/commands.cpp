/*
 * Holds the fixed list of commands the desktop app answers to, and the lookup by name. Each row
 * ties a name to its argument list, to the place its body runs, and to what the body needs of the
 * app and its state. The dispatcher finds the row first and is steered by it: binding asserts that
 * the kind of body fits the row, and a call has its arguments read against the row's list. A
 * command therefore needs both a row here and a bound body before it can be dispatched.
 */
#include "quorvel/desktop/dispatch/commands.h"

#include <algorithm>

namespace quorvel::desktop::dispatch {
namespace {

using enum ArgType;

constexpr ArgSpec kSettings[] = {{"settings", settings}};
constexpr ArgSpec kStartScan[] = {{"readEmulators", boolean}};
constexpr ArgSpec kName[] = {{"name", text}};
// Order matters in these lists, since a body asks for its arguments by position, as look_inside
// does with arg 0 for the path. Here selection is 0, disposal 1 and base 2.
constexpr ArgSpec kPreview[] = {{"selection", selection_list}, {"disposal", disposal}, {"base", u64, true}};
constexpr ArgSpec kPlanId[] = {{"planId", u64}};
constexpr ArgSpec kLimit[] = {{"limit", u32, true}};
constexpr ArgSpec kOperationId[] = {{"operationId", i64}};
constexpr ArgSpec kOperationIds[] = {{"operationIds", i64_list}};
constexpr ArgSpec kBatches[] = {{"batches", i64_list}};
constexpr ArgSpec kSearch[] = {{"query", text}, {"req", u64}};
constexpr ArgSpec kRule[] = {{"rule", rule}};
constexpr ArgSpec kBytes[] = {{"bytes", u64}};
constexpr ArgSpec kPath[] = {{"path", text}};
constexpr ArgSpec kText[] = {{"text", text}};
constexpr ArgSpec kDiskMap[] = {{"fresh", boolean}, {"run", u32}};
constexpr ArgSpec kRun[] = {{"run", u32}};
constexpr ArgSpec kAction[] = {{"action", panel_action}};
constexpr ArgSpec kPane[] = {{"pane", privacy_pane}};

// An array of length zero is not allowed, so commands without arguments share this empty span.
constexpr std::span<const ArgSpec> kNone;

constexpr auto M = Runs::main;
constexpr auto R = Runs::runtime;
constexpr auto S = Needs::state;
constexpr auto A = Needs::app;
constexpr auto B = Needs::both;
constexpr auto N = Needs::neither;

// The size is written out: a row too many fails to compile, but a row too few leaves an empty one
// at the end, so change the number along with the rows.
constexpr std::array<CommandSpec, 44> kCommands = {{
    {"get_settings", kNone, M, S},
    {"save_settings", kSettings, M, B},
    {"reset_settings", kNone, M, S},
    {"policy", kNone, M, S},
    {"start_scan", kStartScan, R, A},
    {"cancel_scan", kNone, M, S},
    {"cancel", kNone, M, S},
    {"scan_state", kNone, M, N},
    {"last_report", kNone, M, S},
    {"refresh_running", kNone, R, S},
    {"read_emulator", kName, R, A},
    {"preview_cleanup", kPreview, R, B},
    {"discard_preview", kPlanId, M, S},
    {"discard_all_previews", kNone, M, S},
    {"execute_plan", kPlanId, R, B},
    {"history", kLimit, M, S},
    {"restore", kOperationId, R, S},
    {"restore_archive", kOperationId, R, S},
    {"empty_trash", kOperationIds, R, A},
    {"recovery_notices", kNone, M, S},
    {"acknowledge_batches", kBatches, M, S},
    {"take_offer", kNone, M, S},
    {"insights", kNone, R, A},
    {"session_usage", kNone, R, A},
    {"search_sessions", kSearch, R, A},
    {"stop_search", kNone, M, N},
    {"check_update", kNone, R, A},
    {"install_update", kNone, R, A},
    {"report_problem", kNone, R, S},
    {"cli_link", kNone, M, S},
    {"install_cli_link", kNone, M, S},
    {"rule_matches", kRule, M, S},
    {"thin_snapshots", kBytes, R, A},
    {"look_inside", kPath, R, S},
    {"reveal", kPath, R, S},
    {"copy_text", kText, R, N},
    {"system_language", kNone, R, N},
    {"macos_version", kNone, R, N},
    {"disk_space", kNone, M, N},
    {"disk_map", kDiskMap, R, B},
    {"stop_disk_map", kRun, M, S},
    {"suggest_roots", kNone, R, S},
    {"panel_action", kAction, M, A},
    {"open_privacy_settings", kPane, M, N},
}};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

// Compares the whole name, case included, and gives null for an unknown one. The pointer leads
// into the constant table, so it stays valid for the life of the program.
const CommandSpec* find_command(std::string_view name) {
  auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandSpec& c) {
    return c.name.size() == name.size() && c.name == name;
  });
  return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace quorvel::desktop::dispatch
