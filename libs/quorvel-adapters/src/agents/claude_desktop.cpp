// What the Claude desktop app shares with Claude Code and leaves behind, and the git worktree
// locks Claude Code writes.
#include <algorithm>
#include <array>
#include <limits>

#include "agents/claude_files.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;
using namespace claude_files;

namespace {

constexpr std::uint64_t kTailBytes = 262'144;
constexpr std::array<std::string_view, 4> kDesktopEntrypoints = {"local-agent", "local_agent", "claude-desktop-3p",
                                                                 "claude-desktop"};

bool is_desktop_entrypoint(std::string_view entrypoint) {
  // Only an exact match counts; a longer name that merely begins with one of these isn't a desktop
  // entry point.
  return std::find(kDesktopEntrypoints.begin(), kDesktopEntrypoints.end(), entrypoint) != kDesktopEntrypoints.end();
}

// The first project folder holding a regular file SESSION.jsonl.
std::optional<fs::path> transcript_of(const Context& context, std::string_view session_id) {
  std::string name = std::string(session_id) + ".jsonl";
  for (const fs::path& project : util::subdirs(projects_dir(context))) {
    // Builds the full path for each project, since the session id alone doesn't tell which project
    // it ran in. A folder of that name is passed over.
    if (is_regular_entry(project / name)) return project / name;
  }
  return std::nullopt;
}

void add_if_own_folder(const fs::path& path, std::vector<fs::path>& out) {
  if (is_own_folder(path)) out.push_back(path);
}

}  // namespace

// Looks at the first entry point in the head and, if that isn't a desktop one, at the last one in
// the tail. A session begun in the terminal and later continued in the desktop app is thus
// recognized, without reading the whole file.
bool ClaudeCode::is_desktop_transcript(const fs::path& transcript) {
  std::optional<std::string> first =
      util::find_in_jsonl_head(transcript, kHeadLines, [](const core::Json& line) { return util::str_field(line, "entrypoint"); });
  if (first && is_desktop_entrypoint(*first)) return true;
  std::optional<std::string> last = util::last_string_in_tail(transcript, "entrypoint", kTailBytes);
  return last && is_desktop_entrypoint(*last);
}

// Expects a path of the form "claude-501/PROJECT/SESSION" and takes the session id from its last
// part. Gives nothing when the shape differs, when no transcript exists for the id, or when the
// transcript isn't a desktop one.
std::optional<std::string> ClaudeCode::desktop_session_note(const Context& context, const fs::path& path) {
  std::string session_id = path.filename().native();
  if (session_id.empty() || !core::text::is_valid_utf8(session_id)) return std::nullopt;
  // Two levels up from the session folder is the per-user temp folder that tmp_dir names; the
  // project folder between them isn't checked.
  std::string scratch = path.parent_path().parent_path().filename().native();
  if (scratch.size() <= 6 || !scratch.starts_with("claude-") || !core::text::is_valid_utf8(scratch)) {
    return std::nullopt;
  }
  std::optional<fs::path> transcript = transcript_of(context, session_id);
  if (!transcript || !is_desktop_transcript(*transcript)) return std::nullopt;
  std::optional<std::uint64_t> days = setting_days(context, "desktopSessionCleanupPeriodDays");
  // The same reading as in PolicyTexts: a 0 counts as unset, so this note and the store's policy
  // text agree.
  if (days && *days != 0) {
    return "its session ran in the Claude desktop app or Cowork; Claude Code deletes it after " +
           std::to_string(*days) + " days (desktopSessionCleanupPeriodDays)";
  }
  return std::string(
      "its session ran in the Claude desktop app or Cowork; Claude Code keeps it at any age unless "
      "desktopSessionCleanupPeriodDays is set");
}

std::vector<Leftover> ClaudeCode::leftovers(const Context& context) const {
  // While the app is installed its data is in use, so nothing counts as left behind.
  if (util::installed_app(context, {"Claude.app"})) return {};
  std::vector<fs::path> found;
  fs::path support = context.place("Library/Application Support");
  fs::path desktop = context.place("Library/Application Support/Claude");
  // One of these three signs is enough. The folder's name alone isn't, so a "Claude" folder
  // without them is not reported here.
  if (entry_exists(desktop / "claude_desktop_config.json") || is_own_folder(desktop / "vm_bundles") ||
      is_own_folder(desktop / "Local Storage")) {
    found.push_back(desktop);
  }
  if (std::optional<std::vector<std::string>> names = listing::list_names(support)) {
    for (const std::string& name : *names) {
      fs::path entry = support / name;
      // Finds the app's data folders under other names by the virtual machine bundle inside them.
      if (!is_own_folder(entry / "vm_bundles/claudevm.bundle")) continue;
      // The "Claude" folder checked above can turn up again in this listing, so an entry already
      // found is not added twice.
      auto same = [&](const fs::path& p) { return core::path::components(p) == core::path::components(entry); };
      if (std::none_of(found.begin(), found.end(), same)) found.push_back(entry);
    }
  }
  add_if_own_folder(context.place("Library/Logs/Claude"), found);
  add_if_own_folder(context.place("Library/Caches/com.anthropic.claudefordesktop"), found);
  add_if_own_folder(context.place("Library/Caches/com.anthropic.claudefordesktop.ShipIt"), found);

  std::vector<Leftover> leftovers;
  for (fs::path& path : found) {
    // Each leftover names the app it belongs to, under an agent of its own rather than Claude
    // Code.
    leftovers.push_back({std::move(path), {"Claude.app"}, core::AgentKind::other("Claude desktop app")});
  }
  return leftovers;
}

// Accepts "claude agent NAME (pid 42)" and the same with "session". The size tests require some
// text after the prefix, and the reason must end in ")". Whether a number follows "(pid " is not
// checked here but in claude_lock_pid.
bool is_claude_lock_reason(std::string_view reason) {
  std::string_view rest;
  if (reason.size() > 13 && reason.starts_with("claude agent ")) {
    rest = reason.substr(13);
  } else if (reason.size() > 15 && reason.starts_with("claude session ")) {
    rest = reason.substr(15);
  } else {
    return false;
  }
  return rest.ends_with(")") && rest.find(" (pid ") != std::string_view::npos;
}

std::optional<std::uint32_t> claude_lock_pid(std::string_view reason) {
  if (!is_claude_lock_reason(reason)) return std::nullopt;
  constexpr std::string_view kMark = " (pid ";
  // The check above guarantees that the mark is present, so rfind can't fail. Taking the last one
  // skips a mark inside the name: "claude agent a (pid 7) (pid 42)" gives 42.
  std::string_view after = reason.substr(reason.rfind(kMark) + kMark.size());
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  std::string_view tail = after.substr(digits);
  // The digits must be followed by the closing bracket or a space: "(pid 42)" and "(pid 42 more)"
  // are read, while "(pid 42x)" and "(pid )" are refused.
  if (digits == 0 || !(tail == ")" || tail.starts_with(" "))) return std::nullopt;
  std::uint64_t pid = 0;
  for (char c : after.substr(0, digits)) {
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value before the next step is at most 4294967295 and ten
    // times that plus 9 still fits in 64 bits, however many digits there are.
    if (pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // 0 is no process id; given to kill() it would mean the caller's own process group.
  if (pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

LockStaleness claude_lock_is_stale(std::string_view reason) {
  LockStaleness result;
  result.pid = claude_lock_pid(reason);
  // Without a readable pid nothing can be said about the owner; callers recognize this case by the
  // missing pid.
  if (!result.pid) return result;
  // Such a number can't belong to a process, so the lock is stale without asking the system. The
  // test also has to precede the cast below, which would make the value negative.
  if (*result.pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    result.stale = true;
    return result;
  }
  result.stale = !util::pid_alive(static_cast<std::int32_t>(*result.pid));
  return result;
}

}  // namespace quorvel::adapters
