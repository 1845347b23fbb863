// Agent tool items: sessions of vanished folders that Codex's and OpenCode's own commands
// delete, and the Codex runtimes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "quorvel/adapters/codex.h"
#include "quorvel/adapters/compat.h"
#include "quorvel/adapters/context.h"
#include "quorvel/adapters/opencode.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/agents.h"
#include "quorvel/tools/runner.h"
#include "quorvel/devices/version_use.h"
#include "agents_native.h"

namespace quorvel::tools::agents {

namespace fs = std::filesystem;
using core::ReasonCode;

namespace {

// Both paths are relative on purpose: codex_program joins them to a node_modules folder with "/",
// and a leading slash would make the join drop that folder.
constexpr std::string_view kCodexArm =
    "@openai/codex/node_modules/@openai/codex-darwin-arm64/vendor/aarch64-apple-darwin/bin/codex";
constexpr std::string_view kCodexX64 =
    "@openai/codex/node_modules/@openai/codex-darwin-x64/vendor/x86_64-apple-darwin/bin/codex";
constexpr std::string_view kRuntimeReason =
    "the runtime Codex uses for documents, spreadsheets and images (Node, Python, LibreOffice); Codex keeps it up "
    "to date, so Quorvel only shows it";

// A path may hold a zero byte, but c_str() ends there for the system call, which would then look
// at a shorter, different path. The functions here that hand a path to stat or open test this
// first.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// stat follows links, so a link to a regular file counts too. A missing or unreachable file gives
// false.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::int64_t> mtime_ms(const fs::path& p) {
  struct stat st {};
  if (has_nul(p) || ::stat(p.c_str(), &st) != 0) return std::nullopt;
  // Whole seconds and the rest are joined in milliseconds, fractions cut off: 12 s and 345,678,901
  // ns give 12,345.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The ids that pass end up as arguments of a delete command, so the form is strict: 36 bytes, "-"
// at indexes 8, 13, 18 and 23, hexadecimal digits of either case elsewhere. The first byte is thus
// never "-", and the id can't be read as an option.
bool is_codex_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

// 1 to 100 ASCII letters, digits or "_". Without "-" an id can't pass for an option, and without
// "," it can't blur the joined list that fingerprint makes.
bool is_opencode_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The path rebuilt from its components, so "/a/b/" and "/a//b" group with "/a/b".
fs::path tidy(const fs::path& p) {
  fs::path out;
  for (const auto& c : core::path::components(p)) out /= c;
  return out;
}

// Whether the working folder is gone. Only "does not exist" counts: a folder behind a permission
// or I/O error is still there, and deleting its sessions would lose work for good.
bool folder_is_gone(const fs::path& folder) {
  // A relative folder would be looked up from Quorvel's own working folder and could seem gone
  // when it isn't, so it never counts.
  if (!folder.is_absolute() || has_nul(folder)) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return false;
  // ENOTDIR means that a parent in the path is now something other than a folder, so the folder
  // can't exist either. errno has to be read right after the failed stat, before another call
  // changes it.
  return errno == ENOENT || errno == ENOTDIR;
}

std::string label_for(const fs::path& home, const fs::path& folder) {
  auto h = core::path::components(home);
  auto f = core::path::components(folder);
  // Whole components are compared, not text: with home /Users/a, the folder /Users/a/work/x
  // becomes "~/work/x", while /Users/ab/x keeps its full path. The home folder itself isn't longer
  // than home, so it is shown in full as well.
  if (h.size() < f.size() && std::equal(h.begin(), h.end(), f.begin())) {
    std::string rel;
    for (auto i = h.size(); i < f.size(); ++i) rel += (rel.empty() ? "" : "/") + f[i];
    return core::text::lossy("~/" + rel);
  }
  return core::text::display(folder);
}

// The first process (ascending id) whose executable's file name is exactly `name`.
std::optional<std::uint32_t> running(const core::ProcessTable& table, std::string_view name) {
  for (const auto& [pid, process] : table.processes()) {
    // A process whose executable is unknown is passed over, so it can't hold back a deletion. The
    // whole file name must match: "codex-helper" isn't "codex".
    if (process.executable && process.executable->filename() == name) return pid;
  }
  return std::nullopt;
}

// The sessions whose folder is gone and whose id has the agent's form, by folder.
template <class IdTest>
std::map<fs::path, std::vector<core::Session>> vanished(const std::vector<core::Session>& sessions, IdTest id_ok) {
  // The ordered map makes the items come out in path order, and a folder gets a group only with
  // its first accepted session, so no group is empty. Sessions without a working folder are left
  // out, since nothing tells whether their folder is gone.
  std::map<fs::path, std::vector<core::Session>> by_folder;
  for (const auto& s : sessions) {
    if (!s.cwd || !id_ok(s.id) || !folder_is_gone(*s.cwd)) continue;
    // The existence test uses the path as recorded, the key its tidied form, so two spellings of
    // one folder give one item instead of two.
    by_folder[tidy(*s.cwd)].push_back(s);
  }
  return by_folder;
}

std::vector<std::string> ids_of(const std::vector<core::Session>& sessions) {
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.id);
  return ids;
}

std::uint64_t bytes_of(const std::vector<core::Session>& sessions) {
  std::uint64_t sum = 0;
  for (const auto& s : sessions) sum += s.bytes;
  return sum;
}

// Takes its own copy of the ids and sorts it, so the order in which sessions were listed doesn't
// matter: "b", "a" and "a", "b" both give "a,b". The text changes when a session joins or leaves
// the group, not when one merely grows.
std::string fingerprint(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

std::string id_for(std::string_view tool, const fs::path& folder) {
  return std::string(tool) + ":gone:" + core::text::display(folder);
}

std::vector<ToolEntry> codex_items(const adapters::Context& context, const fs::path& home,
                                   const core::ProcessTable& table, const core::CancellationToken& token,
                                   std::int64_t now_ms) {
  adapters::codex::Codex codex;
  auto installation = codex.detect(context);
  if (!installation) return {};
  auto sessions = codex.sessions(context, token);
  auto program = codex_program(home);
  // Any status but Unverified lets the item carry a command. With an unverified format the
  // sessions may be misread, so the program is dropped below and entry gives the format as the
  // reason.
  bool usable = adapters::compat::status(installation->agent, installation->version, installation->verified) !=
                adapters::compat::CompatStatus::Unverified;
  if (!usable) program.reset();
  auto pid = running(table, "codex");
  std::vector<ToolEntry> items;
  if (!sessions) return items;
  for (const auto& [folder, group] : vanished(*sessions, is_codex_id)) {
    std::optional<ToolAction> action;
    // The action names every session of the group in listing order. Without a program it stays
    // empty, and entry then makes an item that is shown only.
    if (program) action = ToolAction(CodexDelete{*program, ids_of(group)});
    items.push_back(entry({"codex", "Codex", "codex delete", home, folder, group, std::move(action), pid, usable},
                          now_ms));
  }
  return items;
}

// The program, kept only when its delete command knows "--standalone".
std::optional<fs::path> opencode_with_standalone(const fs::path& home, const core::CancellationToken& token) {
  auto program = opencode_program(home);
  if (!program) return std::nullopt;
  // Asks the program itself rather than judging by its version. A help call that fails or is
  // stopped counts as not knowing the option, so the sessions are then shown without a command.
  auto help = run(*program, {"session", "delete", "--help"}, token);
  if (!help || help->find("--standalone") == std::string::npos) return std::nullopt;
  return program;
}

std::vector<ToolEntry> opencode_items(const adapters::Context& context, const fs::path& home,
                                      const core::ProcessTable& table, const core::CancellationToken& token,
                                      std::int64_t now_ms) {
  adapters::OpenCode opencode;
  auto installation = opencode.detect(context);
  if (!installation) return {};
  auto sessions = opencode.sessions(context, token);
  auto parents = adapters::OpenCode::parents(context);
  bool usable = adapters::compat::status(installation->agent, installation->version, installation->verified) !=
                adapters::compat::CompatStatus::Unverified;
  // With an unverified format the program isn't even looked for, which also spares running its
  // help command.
  std::optional<fs::path> program = usable ? opencode_with_standalone(home, token) : std::nullopt;
  auto pid = running(table, "opencode");
  auto main_db = adapters::OpenCode::main_database(context);
  std::vector<ToolEntry> items;
  if (!sessions) return items;
  for (const auto& [folder, group] : vanished(*sessions, is_opencode_id)) {
    // One session kept in a database other than the main one is enough to make the whole folder
    // shown only. When no main database is known the comparison is skipped.
    const core::Session* elsewhere = nullptr;
    if (main_db) {
      for (const auto& s : group) {
        if (tidy(s.file) != tidy(*main_db)) {
          elsewhere = &s;
          break;
        }
      }
    }
    if (elsewhere) {
      // Built without an action just to get the id, label, path and summed bytes; the reason entry
      // chose is thrown away and replaced by the one naming the other database.
      auto shown = entry({"opencode", "OpenCode", "opencode session delete", home, folder, group, std::nullopt, pid,
                          usable},
                         now_ms);
      std::string channel = core::text::display(elsewhere->file.filename());
      items.push_back(shown_entry(shown.id, shown.tool, shown.label, shown.path, shown.bytes,
                                  {{ReasonCode::official_cleanup_only,
                                    "kept in the database of another OpenCode channel, " + channel +
                                        "; delete them with that channel's OpenCode"}},
                                  now_ms));
      continue;
    }
    std::set<std::string, std::less<>> chosen;
    // The set holds this folder's sessions alone, so a sub-session that worked in another folder
    // counts as not chosen and stops the deletion.
    for (const auto& s : group) chosen.insert(s.id);
    auto ids = opencode_deletion(parents, chosen);
    std::optional<ToolAction> action;
    // The command gets the topmost sessions from opencode_deletion, not the whole group, because
    // OpenCode deletes their sub-sessions along with them.
    if (program && ids) action = ToolAction(OpenCodeDelete{*program, *ids});
    auto item = entry(
        {"opencode", "OpenCode", "opencode session delete", home, folder, group, std::move(action), pid, usable},
        now_ms);
    // Replaces whatever entry answered, even a missing or running program, since those could be
    // put right and the deletion would still reach too far. An unverified format keeps its own
    // reason.
    if (!ids && usable) {
      item = shown_entry(item.id, item.tool, item.label, item.path, item.bytes,
                         {{ReasonCode::missing_evidence,
                           "OpenCode would also delete sub-sessions of these that belong to folders that still "
                           "exist"}},
                         now_ms);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The entry's type as the listing gives it, or, where the file system gives none, from lstat.
bool is_folder_entry(int dir_fd, const dirent& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
  struct stat st {};
  // The link itself is examined, so a link to a folder is no folder here, just as when the listing
  // gives the type.
  return ::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_native(const fs::path& path) {
  if (has_nul(path)) return false;
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  std::array<unsigned char, 4> magic{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it goes on until
  // all four are there. A file shorter than that ends in a read of 0 and isn't native.
  while (got < magic.size()) {
    ssize_t n = ::read(fd.get(), magic.data() + got, magic.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return native_magic(magic);
}

// Gathers the places where Codex may be installed, then takes the most recently changed file that
// is regular and native. Files that don't begin like a native program, such as launcher scripts,
// are turned down; the paths below node_modules lead to the executable inside the package instead.
std::optional<fs::path> codex_program(const fs::path& home) {
  std::vector<fs::path> candidates;
  if (auto found = program("codex")) candidates.push_back(*found);
  candidates.push_back(home / ".local/bin/codex");
  std::vector<fs::path> roots = {core::path::under_system_root("/opt/homebrew/lib/node_modules"),
                                 core::path::under_system_root("/usr/local/lib/node_modules")};
  std::error_code ec;
  // A missing folder sets ec and the loop doesn't start; an error on the way ends it, and the
  // roots found so far are still used. Entries aren't checked here, as a wrong one only yields
  // candidates that is_regular rejects.
  for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    roots.push_back(it->path() / "lib/node_modules");
  }
  for (const auto& root : roots) {
    candidates.push_back(root / kCodexArm);
    candidates.push_back(root / kCodexX64);
  }
  std::optional<fs::path> best;
  std::optional<std::int64_t> best_time;
  // With times 100, unknown, 300 and 300 the choice goes from the first to the third and then to
  // the fourth; the second can't displace a known time.
  for (const auto& c : candidates) {
    if (!is_regular(c) || !is_native(c)) continue;
    auto t = mtime_ms(c);
    // An unknown time is older than any known one; of equal times the later candidate wins.
    if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
      best = c;
      best_time = t;
    }
  }
  return best;
}

// Here the order decides, not the time: the copy in the home folder wins over one in the program
// folders, and the first that is regular and native is taken.
std::optional<fs::path> opencode_program(const fs::path& home) {
  std::vector<fs::path> candidates = {home / ".opencode/bin/opencode"};
  if (auto found = program("opencode")) candidates.push_back(*found);
  for (const auto& c : candidates) {
    if (is_regular(c) && is_native(c)) return c;
  }
  return std::nullopt;
}

std::vector<ToolEntry> codex_runtimes(const fs::path& home, const core::CancellationToken& token,
                                      std::int64_t now_ms) {
  fs::path folder = home / ".cache/codex-runtimes";
  std::vector<fs::path> found;
  if (has_nul(folder)) return {};
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return {};
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and fd
  // stays open for the fstatat calls in is_folder_entry.
  int listing = ::dup(fd.get());
  if (listing < 0) return {};
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return {};
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // The leading point also rules out "." and "..", which would otherwise list the folder itself
    // and its parent as runtimes.
    if (name.empty() || name.front() == '.' || !core::text::is_valid_utf8(name)) continue;
    if (is_folder_entry(fd.get(), *e)) found.push_back(folder / name);
  }
  ::closedir(dir);
  // readdir gives no particular order; sorting keeps the items in the same order from scan to
  // scan.
  std::sort(found.begin(), found.end());
  std::vector<ToolEntry> items;
  for (const auto& p : found) {
    auto item = shown_entry("codex:runtime:" + core::text::display(p), "codex-runtime",
                            core::text::display(p.filename()), p, measure(p, token),
                            {{ReasonCode::protected_, std::string(kRuntimeReason)}}, now_ms);
    // shown_entry leaves the last use empty, so it is filled in afterwards.
    item.last_used_ms = devices::versions::last_change(p, 2);
    items.push_back(std::move(item));
  }
  return items;
}

// Finds the fewest ids whose deletion removes exactly the chosen sessions, or nothing when a
// descendant outside the choice would go too. With b under a and c under b, choosing a, b and c
// gives just a, choosing b and c gives b, and choosing a and b gives nothing because of c.
std::optional<std::vector<std::string>> opencode_deletion(const adapters::SessionParents& parents,
                                                          const std::set<std::string, std::less<>>& chosen) {
  // The views point into parents and chosen, which outlive the map and the stack, so no id is
  // copied.
  std::map<std::string_view, std::vector<std::string_view>> children;
  for (const auto& [id, parent] : parents) children[parent].push_back(id);  // ids arrive ascending
  std::size_t pops = 0;
  for (const auto& root : chosen) {
    std::vector<std::string_view> stack = {root};
    while (!stack.empty()) {
      // The count runs across all roots together: a chain of three chosen sessions takes 3 + 2 + 1
      // = 6 steps. The limit also ends the walk when parent links form a circle, which would
      // otherwise never empty the stack.
      if (pops == kMaxDeletionPops) return std::nullopt;
      ++pops;
      std::string_view at = stack.back();
      stack.pop_back();
      auto kids = children.find(at);
      if (kids == children.end()) continue;
      for (auto child : kids->second) {
        if (!chosen.contains(child)) return std::nullopt;
        stack.push_back(child);
      }
    }
  }
  std::vector<std::string> roots;
  for (const auto& id : chosen) {
    auto parent = parents.find(id);
    // A session whose parent is chosen is left out because it goes with that parent. One with an
    // unknown parent, or with a parent outside the choice, must be named itself.
    if (parent == parents.end() || !chosen.contains(parent->second)) roots.push_back(id);
  }
  // An empty choice arrives here with no roots, and gives no deletion rather than a command
  // without ids.
  if (roots.empty()) return std::nullopt;
  return roots;
}

ToolEntry entry(const FolderItem& item, std::int64_t now_ms) {
  std::string id = id_for(item.tool, item.folder);
  std::string label = label_for(item.home, item.folder);
  std::uint64_t bytes = bytes_of(item.sessions);
  std::string display(item.display), command(item.command);
  auto shown = [&](ReasonCode code, std::string text) {
    return shown_entry(id, std::string(item.tool), label, item.folder, bytes, {{code, std::move(text)}}, now_ms);
  };
  // This test comes first because the callers drop the program when the format is unverified;
  // otherwise the item would wrongly say that the program wasn't found.
  if (!item.format_usable) {
    return shown(ReasonCode::missing_evidence,
                 display + "'s data format isn't verified for this version; Quorvel only reads it");
  }
  if (!item.action) {
    return shown(ReasonCode::official_cleanup_only,
                 "delete them with `" + command + "`; Quorvel could not find " + display + "'s program");
  }
  // The agent may still be writing its sessions, so while it runs the item carries no command,
  // even though one could be built.
  if (item.running_pid) {
    return shown(ReasonCode::active_session,
                 display + " (" + std::to_string(*item.running_pid) + ") is running; quit it first");
  }
  std::size_t n = item.sessions.size();
  // On an entry with an action these findings ask for review instead of blocking, so the user sees
  // that the deletion is final and that a moved folder's sessions go as well.
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only, (n == 1 ? std::string("1 session") : std::to_string(n) + " sessions") +
                                              " deleted with `" + command + "`, one at a time; nothing puts them back"},
      {ReasonCode::missing_evidence, "the folder they worked in is gone; if it moved, its sessions go too"},
  };
  if (item.tool == "opencode") {
    findings.emplace_back(ReasonCode::missing_evidence,
                          "OpenCode keeps sessions in one database file, which doesn't get smaller; OpenCode reuses "
                          "the space for new sessions");
  }
  return command_entry(id, std::string(item.tool), label, item.folder, bytes, *item.action,
                       fingerprint(ids_of(item.sessions)), findings, now_ms);
}

// Both agents are judged against one context and one snapshot of the processes, so their items
// describe the same moment. The runtimes come first, then Codex's folders, then OpenCode's; an
// agent that isn't detected adds no folder items.
std::vector<ToolEntry> discover(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms) {
  auto context = adapters::Context::for_home(home);
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  auto items = codex_runtimes(home, token, now_ms);
  for (auto& e : codex_items(context, home, table, token, now_ms)) items.push_back(std::move(e));
  for (auto& e : opencode_items(context, home, table, token, now_ms)) items.push_back(std::move(e));
  return items;
}

}  // namespace quorvel::tools::agents
