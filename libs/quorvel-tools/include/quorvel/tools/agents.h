#pragma once
// Sessions that only their agent's own command deletes: Codex and OpenCode sessions whose working
// folder is gone, one item per agent and vanished folder, cleaned with `codex delete --force` or
// `opencode session delete --standalone`, or shown only when that command can't be used safely.
// Also the runtimes Codex installs for documents, spreadsheets and images, shown only.
//
// A working folder counts as gone only when the system says it does not exist (ENOENT or
// ENOTDIR); a folder behind a permission or I/O error still exists, so its sessions are never
// offered. Nothing here fails: what can't be read gives fewer items.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/opencode.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::agents {

// How many sessions the walks of `opencode_deletion` may pop together.
inline constexpr std::size_t kMaxDeletionPops = 100'000;

// The Codex runtime items (by path), then the Codex folder items, then the OpenCode folder
// items, each kind in ascending folder order. `home` is the home folder whose agent data is read.
std::vector<ToolEntry> discover(const std::filesystem::path& home, const core::CancellationToken& token,
                                std::int64_t now_ms);

// The native Codex program modified last among: `codex` from the program folders,
// .local/bin/codex in the home folder, and the two platform binaries inside the npm package under
// /opt/homebrew/lib/node_modules, /usr/local/lib/node_modules (both under the system root) and
// each Node of .nvm/versions/node. Of equal times the later candidate wins; none when no
// candidate is a native regular file.
std::optional<std::filesystem::path> codex_program(const std::filesystem::path& home);

// The first of .opencode/bin/opencode in the home folder and `opencode` from the program folders
// that is a native regular file; none otherwise.
std::optional<std::filesystem::path> opencode_program(const std::filesystem::path& home);

// Whether the file begins with the magic of a native executable: a universal or 64-bit Mach-O
// file, and on Linux an ELF file. Never blocks on a FIFO; a file that can't be opened or holds
// fewer than 4 bytes is not native, so a script launcher as npm installs is never chosen.
bool is_native(const std::filesystem::path& path);

// One shown-only item per folder of .cache/codex-runtimes in the home folder (links not
// followed, names valid UTF-8 not beginning with "."), by path.
std::vector<ToolEntry> codex_runtimes(const std::filesystem::path& home, const core::CancellationToken& token,
                                      std::int64_t now_ms);

// The ids to hand to OpenCode's delete command so that exactly `chosen` goes: the chosen ids
// whose parent is not chosen, ascending. None when a descendant of a chosen session is not
// chosen (OpenCode would delete it too), when the walks pop more than `kMaxDeletionPops`
// sessions (which also ends a cycle), or when no id is left.
std::optional<std::vector<std::string>> opencode_deletion(const adapters::SessionParents& parents,
                                                          const std::set<std::string, std::less<>>& chosen);

// What one folder item needs besides the agent's own fixed texts.
struct FolderItem {
  std::string_view tool;     // "codex" or "opencode"
  std::string_view display;  // "Codex" or "OpenCode"
  std::string_view command;  // "codex delete" or "opencode session delete"
  const std::filesystem::path& home;
  const std::filesystem::path& folder;        // the vanished working folder
  const std::vector<core::Session>& sessions;  // the folder's sessions, as the adapter listed them
  std::optional<ToolAction> action;
  std::optional<std::uint32_t> running_pid;  // a running process of the agent
  bool format_usable = true;
};

// The item of one vanished folder: shown only when the format isn't usable, there is no action
// or the agent runs (the first that holds says why); else it carries the action.
ToolEntry entry(const FolderItem& item, std::int64_t now_ms);

}  // namespace quorvel::tools::agents
