#pragma once
// The adapter for the GitHub Copilot CLI. Its data lies in the Copilot home (`COPILOT_HOME`
// when absolute, else .copilot in the home folder): one folder per session under session-state
// with a workspace.yaml, an events.jsonl and an inuse.PID.lock per process using the session;
// its installed versions lie in the Copilot cache (`COPILOT_CACHE_HOME` when absolute, else
// copilot in the user's cache folder: Library/Caches on macOS, `$XDG_CACHE_HOME` on Linux). It
// only reads: nothing is written, locked or deleted, and Copilot's program is never run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/adapter.h"

namespace quorvel::adapters::copilot {

// What one session folder says about its session; every field may be absent.
struct Record {
  std::optional<std::string> id;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> branch;
  std::optional<std::int64_t> created_at_ms;
  std::optional<std::int64_t> updated_at_ms;
  std::optional<std::string> copilot_version;
  bool operator==(const Record&) const = default;
};

// The record of one session folder, from the top-level "key: value" lines of its
// workspace.yaml and, for what that leaves absent, the first "session.start" event among the
// first 50 lines of its events.jsonl. Never fails: what can't be read stays absent.
Record record(const std::filesystem::path& session_dir);

// The process id a lock file's name carries: "inuse." N ".lock" with N an unsigned 32-bit
// decimal number (a leading "+" allowed); none for any other name.
std::optional<std::uint32_t> lock_pid(std::string_view name);

// The installed version that sorts highest among `names` (the version folders of the cache):
// ordered by their numbers, then by bytes, as `util::newest_version_in` orders; a name that is
// no version ranks below every version, and such names order by bytes. None for no names.
std::optional<std::string> newest_version(const std::vector<std::string>& names);

class CopilotCli final : public AgentAdapter {
 public:
  static std::filesystem::path home(const Context& context);
  static std::filesystem::path cache(const Context& context);

  // The folders in session-state (by their listed type, links not followed), newest
  // modification first; equal times keep the listing's order, unreadable times count as 0.
  static std::vector<std::filesystem::path> session_dirs(const Context& context);

  // Other("Copilot CLI").
  core::AgentKind agent() const override;
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  // Likely for a worktree at PARENT/NAME.worktrees/WORKTREE of a repository at PARENT/NAME.
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
  // One session per session folder with an id, newest first; the cancelled error (and nothing
  // else) when `token` is set before a folder is read.
  core::Result<std::vector<core::Session>> sessions(const Context& context,
                                                    const core::CancellationToken& token) const override;
  // One live session per lock file of each session folder.
  std::vector<LiveSession> live_sessions(const Context& context) const override;
  // session-state/ID when the session's id is one plain name and that is a folder; else none.
  std::vector<std::filesystem::path> session_paths(const Context& context, const LiveSession& session) const override;
};

}  // namespace quorvel::adapters::copilot
