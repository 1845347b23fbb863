#pragma once
// Claude Code, the command-line coding agent, and the data the Claude desktop app shares with
// it: the configuration folder and what lives in it (transcripts, checkpoints, plug-ins, logs,
// caches), the scratch folders of its sessions in the temporary folder, the records of running
// sessions, the worktrees it makes and what the desktop app leaves behind once removed.
//
// Beside the adapter: the note that a scratch folder belongs to a desktop-app session, and the
// reading of the git worktree lock reasons Claude Code writes ("claude agent ID (pid N)").
// Every file is read through the regular-file readers of `util.h`; nothing here writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/json.h"

namespace quorvel::adapters {

class ClaudeCode final : public AgentAdapter {
 public:
  core::AgentKind agent() const override;
  // The configuration folder when it is a folder, with the newest CLI version and whether one
  // of the first five transcripts has a line naming both "cwd" and "sessionId".
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  // The twelve stores that exist, in their fixed order.
  std::vector<StoreLocation> stores(const Context& context) const override;
  // Global state, credentials, settings, history, agent memory and the plug-in entries; an
  // install path that `claude::install_path_refusal` refuses is left out.
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  // One text per install path left out of the protected paths.
  std::vector<std::string> protection_issues(const Context& context) const override;
  // Evidence in this order: CLAUDE_BASE in the admin folder, a Claude Code lock, a path through
  // .claude/worktrees, a path in the scratch folder, the "worktree-" branch prefix. The
  // confidence is the strongest met; none when nothing matched.
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
  // One session per transcript, in listing order. Fails only with the cancelled error, checked
  // before each transcript; what was read before is dropped.
  core::Result<std::vector<core::Session>> sessions(const Context& context,
                                                    const core::CancellationToken& token) const override;
  // One per valid record in the session records folder, with whether its process exists.
  std::vector<LiveSession> live_sessions(const Context& context) const override;
  // The folders named by the session's id inside each project folder of the temporary folder.
  // An id that is not one plain name (empty, ".", "..", holding "/" or NUL) gives none.
  std::vector<std::filesystem::path> session_paths(const Context& context, const LiveSession& session) const override;
  // What the removed desktop app left behind; nothing while Claude.app is installed.
  std::vector<Leftover> leftovers(const Context& context) const override;

  // CLAUDE_CONFIG_DIR when it is absolute, else .claude in the home folder.
  static std::filesystem::path config_dir(const Context& context);
  // Every regular "*.jsonl" file directly in each project folder of `projects`, in listing order.
  static std::vector<std::filesystem::path> transcripts(const Context& context);
  // "claude-UID" in CLAUDE_CODE_TMPDIR when it is absolute, else in the context's tmp.
  static std::filesystem::path tmp_dir(const Context& context);
  // The named top-level value of settings.json when it is a non-negative integer; none for a
  // missing or unreadable file, text that is not JSON, or any other value.
  static std::optional<std::uint64_t> setting_days(const Context& context, std::string_view name);

  // The note that the scratch folder at `path` (TMP/claude-UID/PROJECT/SESSION) belongs to a
  // session of the desktop app or Cowork and how long Claude Code keeps it; none otherwise.
  static std::optional<std::string> desktop_session_note(const Context& context, const std::filesystem::path& path);
  // Whether the transcript's first "entrypoint" in its head, or else its last in the final
  // 262,144 bytes, names the desktop app.
  static bool is_desktop_transcript(const std::filesystem::path& transcript);
};

namespace claude {

// Every string value of a key "installPath", depth first, arrays in order, objects by key.
std::vector<std::filesystem::path> install_paths(const core::Json& document);

// Why an install path read from the agent's file can't be protected, or none when it can. It
// must be absolute, without "..", and lie below the home or the configuration folder both as
// written and, when it exists, with its links resolved: a "/", an empty or relative text, or a
// link to a place above would protect far more than the plug-in.
std::optional<std::string> install_path_refusal(const Context& context, const std::filesystem::path& path);

}  // namespace claude

// Whether a git worktree lock reason was written by Claude Code: "claude agent " or
// "claude session " followed by text that contains " (pid " and ends with ")".
bool is_claude_lock_reason(std::string_view reason);

// The process id of a Claude Code lock reason: the digits after the last " (pid ", followed by
// ")" or a space. None for another reason, no digits, 0 or a value above 32 bits.
std::optional<std::uint32_t> claude_lock_pid(std::string_view reason);

struct LockStaleness {
  bool stale = false;
  std::optional<std::uint32_t> pid;  // as read from the reason
  bool operator==(const LockStaleness&) const = default;
};

// Whether a Claude Code lock names a process that is gone. No pid: not stale. A pid that can't
// be a process id (above 2^31 − 1): stale. Otherwise stale unless signal 0 reaches it or is
// refused only for lack of permission.
LockStaleness claude_lock_is_stale(std::string_view reason);

}  // namespace quorvel::adapters
