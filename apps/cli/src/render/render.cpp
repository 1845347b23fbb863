/*
 * Turns a scan report into the text a person reads in a terminal. `render` makes a `Writer` that
 * appends one section after another to a single string, while the totals and reason lines come
 * from free functions that append to the same string. Column widths are counted in characters, and
 * colour is added after padding so that escape codes do not disturb the alignment. Paths and
 * reasons pass through `Style`, which shortens the scratch and home folders. The report is only
 * read, and it must outlive the call because sorted lists hold pointers into it.
 */
#include "render/render.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"

namespace quorvel::cli::render {
namespace {

namespace fs = std::filesystem;
using core::RiskClass;

// Items and devices share this limit of 10 MB in decimal units. Below it, an item is listed only
// with `all` on; a device is also listed when it has apps.
constexpr std::uint64_t kListedBytes = 10'000'000;
constexpr std::size_t kLargestShown = 15;
constexpr std::size_t kIssuesShown = 5;

constexpr const char* kBold = "1";
constexpr const char* kDim = "2";

// Wraps `text` in a terminal escape sequence and a reset, or returns it unchanged without colour.
// Pad first and paint afterwards: `width` would count the characters of the sequence, and the
// column would come out too narrow.
std::string paint(bool color, std::string_view code, std::string_view text) {
  if (!color) return std::string(text);
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

// `text` followed by spaces up to `n` characters; never cut.
std::string pad(std::string_view text, std::size_t n) {
  std::string out(text);
  for (std::size_t w = width(text); w < n; ++w) out += ' ';
  return out;
}

// Spaces, then `text`, up to `n` characters; never cut.
std::string right(std::string_view text, std::size_t n) {
  std::string out;
  for (std::size_t w = width(text); w < n; ++w) out += ' ';
  out += text;
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Replaces from left to right in one pass. The search resumes after each match in the original
// text, so a replacement that contains `from` is not replaced again. An empty `from` is refused
// first, because it would match at the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Shortens a folder name made from a path with dashes: "-Users-me-app" gives "app". A project
// folder whose own name has a dash keeps only the last part, so "-Users-me-my-app" also gives
// "app". Text without a dash is returned whole.
std::string last_dash_part(std::string_view text) {
  const std::size_t dash = text.rfind('-');
  return std::string(dash == std::string_view::npos ? text : text.substr(dash + 1));
}

// Plain comparisons, independent of the locale. Bytes of multi-byte UTF-8 characters are therefore
// never taken for a space, and `shorten` does not cut a path inside one.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an operation is added. The worktree list pads these words to 7, and a longer one such as
// "unarchive" pushes its line to the right instead of being cut.
std::string_view operation_word(core::OperationKind operation) {
  using core::OperationKind;
  switch (operation) {
    case OperationKind::clean_artifact: return "clean";
    case OperationKind::remove_worktree: return "remove";
    case OperationKind::prune_worktree_metadata: return "prune";
    case OperationKind::repair_worktree: return "repair";
    case OperationKind::delete_session: return "delete";
    case OperationKind::terminate_process: return "stop";
    case OperationKind::restore_from_trash: return "restore";
    case OperationKind::empty_from_trash: return "empty";
    case OperationKind::run_tool_command: return "run";
    case OperationKind::archive_sessions: return "archive";
    case OperationKind::restore_archive: return "unarchive";
  }
  return "";
}

// Rounds to one decimal place, so 12345 ms, passed as 12.345, prints as "12.3".
std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Keeps references to the report and the style, so it must not outlive either of them. Each
// section method appends to `out_` and ends with an empty line when it wrote something.
class Writer {
 public:
  Writer(const scan::ScanReport& report, const Style& style) : report_(report), style_(style) {}

  std::string run() {
    title();
    agents();
    potential();
    worktrees();
    items();
    devices();
    processes();
    issues();
    out_ += dim("Nothing was changed. --details shows every reason, --json prints the full report.") + "\n";
    // Moves the text out, which leaves the writer without its content: `run` is meant for one call
    // per writer.
    return std::move(out_);
  }

 private:
  std::string dim(std::string_view text) const { return paint(style_.color, kDim, text); }
  void heading(std::string_view text) { out_ += paint(style_.color, kBold, text) + "\n"; }
  void line(std::string_view text) {
    out_ += text;
    out_ += '\n';
  }

  void title() {
    std::vector<std::string> roots;
    for (const fs::path& root : report_.roots) roots.push_back(style_.path(root));
    // The seconds follow the list of roots, as in "~/code in 12.3s". With no roots the leading
    // space of " in " is dropped, since "(read-only) " already ends with one.
    out_ += paint(style_.color, kBold, "Quorvel scan") + " " +
            dim("(read-only) " + join(roots, ", ") + (roots.empty() ? "in " : " in ") +
                one_decimal(static_cast<double>(report_.duration_ms) / 1000.0) + "s") +
            "\n\n";
  }

  std::size_t running_sessions_of(const core::AgentKind& agent) const {
    return static_cast<std::size_t>(
        std::count_if(report_.running_sessions.begin(), report_.running_sessions.end(),
                      [&](const scan::SessionSummary& s) { return s.session.agent == agent; }));
  }

  void agents() {
    heading("Agent data on " QUORVEL_THIS_COMPUTER);
    if (report_.agents.empty()) line("  No coding agent data found.");
    for (const scan::AgentSummary& agent : report_.agents) {
      std::string label = agent.agent.display_name();
      if (agent.version) label += " " + *agent.version;
      std::vector<std::string> details;
      if (agent.sessions > 0) details.push_back(std::to_string(agent.sessions) + " sessions");
      if (agent.sessions_without_folder > 0) {
        details.push_back(std::to_string(agent.sessions_without_folder) + " for folders that no longer exist");
      }
      if (std::size_t running = running_sessions_of(agent.agent); running > 0) {
        details.push_back(std::to_string(running) + " running");
      }
      if (!agent.format_verified) details.push_back("read-only (data format not verified)");
      line("  " + pad(label, 24) + right(size(agent.total_bytes), 9) + "  " + dim(join(details, ", ")));
      // The individual stores appear only with details on; the total on the agent's own line is
      // printed either way.
      if (!style_.details) continue;
      for (const scan::StoreSummary& store : agent.stores) {
        line("      " + right(size(store.bytes), 9) + "  " + dim(store.label));
      }
    }
    out_ += "\n";
  }

  void potential() {
    heading("Cleanup potential");
    const scan::Totals& t = report_.totals;
    render_totals(out_, RiskClass::safe, t.safe, style_);
    render_totals(out_, RiskClass::review, t.review, style_);
    render_totals(out_, RiskClass::blocked, t.blocked, style_);
    render_totals(out_, RiskClass::unknown, t.unknown, style_);
    // `render_totals` prints nothing for a class without items, so when all four are empty this
    // line keeps the section from being a bare heading.
    if (t.safe.items + t.review.items + t.blocked.items + t.unknown.items == 0) {
      line("  Nothing to clean in these folders.");
    }
    out_ += "\n";
  }

  void worktrees() {
    if (report_.worktrees.empty()) return;
    heading("Worktrees (" + std::to_string(report_.worktrees.size()) + ")");
    for (const scan::WorktreeEntry& worktree : report_.worktrees) {
      std::string agent;
      // Names only the first agent in the list. A question mark marks a link that is merely
      // possible: "Name?" instead of "Name".
      if (!worktree.agents.empty()) {
        agent = worktree.agents.front().first.display_name();
        if (worktree.agents.front().second == core::Confidence::possible) agent += "?";
      }
      line("  " + Style::risk(style_.color, worktree.assessment.risk) +
           pad(operation_word(worktree.assessment.operation), 7) + " " + style_.path(worktree.path) + "  " +
           dim(agent));
      render_reasons(out_, worktree.assessment, style_);
    }
    out_ += "\n";
  }

  std::string item_label(const scan::ItemEntry& item) const {
    if (item.kind != "scratch") return item.kind;
    return (item.agent ? item.agent->display_name() : std::string()) + " scratch";
  }

  // A Claude Code scratch folder is named by its project and session instead of its path:
  // ".../-Users-me-app/1234abcd-55" becomes "app / session 1234abcd". Other items, including
  // scratch folders of other agents, show the shortened path.
  std::string item_location(const scan::ItemEntry& item) const {
    if (item.kind == "scratch" && item.agent == core::AgentKind::claude_code()) {
      const std::string folder = core::text::lossy(item.path.filename().string());
      const std::string parent = core::text::lossy(item.path.parent_path().filename().string());
      return last_dash_part(parent) + " / session " + core::text::first_chars(folder, 8);
    }
    return style_.path(item.path);
  }

  // Gathers the three lists as pointers, sorts them by size and picks what to show. Without `all`,
  // that is at most 15 items of at least 10 MB each.
  void items() {
    std::vector<const scan::ItemEntry*> all;
    for (const auto* list : {&report_.artifacts, &report_.scratch, &report_.caches}) {
      for (const scan::ItemEntry& item : *list) all.push_back(&item);
    }
    // The sort is stable, so items of equal size stay in the order artifacts, scratch, caches, and
    // the same report gives the same text each time.
    std::stable_sort(all.begin(), all.end(),
                     [](const scan::ItemEntry* a, const scan::ItemEntry* b) { return a->bytes > b->bytes; });
    std::vector<const scan::ItemEntry*> shown;
    for (const scan::ItemEntry* item : all) {
      // The list is already sorted, largest first, so stopping at the count limit drops the
      // smaller items.
      if (style_.all) {
        shown.push_back(item);
      } else if (item->bytes >= kListedBytes && shown.size() < kLargestShown) {
        shown.push_back(item);
      }
    }
    if (shown.empty()) return;
    // The heading admits when something is hidden. With 20 items of which 12 reach 10 MB, it reads
    // "Largest items (12 of 20; --all for everything)"; when all are shown, it gives the plain
    // count.
    if (style_.all || shown.size() == all.size()) {
      heading("Cleanable items (" + std::to_string(all.size()) + ")");
    } else {
      heading("Largest items (" + std::to_string(shown.size()) + " of " + std::to_string(all.size()) +
              "; --all for everything)");
    }
    for (const scan::ItemEntry* item : shown) {
      line("  " + Style::risk(style_.color, item->assessment.risk) + right(size(item->bytes), 9) + "  " +
           pad(item_label(*item), 20) + " " + item_location(*item));
      render_reasons(out_, item->assessment, style_);
    }
    out_ += "\n";
  }

  // Prefers the project's name, then the tool, and falls back to the app's id, which needs no
  // lookup.
  std::string app_label(const devices::App& app) const {
    if (app.project) return app.project->name + (app.project->exists ? "" : " (folder gone)");
    if (app.tool) return *app.tool;
    return app.id;
  }

  // Says why the list of apps is missing before looking at the list itself. If the empty test came
  // first, a device whose apps were never read would be shown as having none.
  std::string apps_text(const devices::Device& device) const {
    namespace read = devices::apps_read;
    if (std::holds_alternative<read::Never>(device.apps_read)) {
      return dim("apps not read yet; start it once or read it in the app");
    }
    if (const auto* unreadable = std::get_if<read::Unreadable>(&device.apps_read)) {
      return dim("apps unknown: " + unreadable->why);
    }
    if (device.apps.empty()) return dim("no apps");
    std::vector<std::string> labels;
    for (const devices::App& app : device.apps) {
      std::string label = app_label(app);
      // Compares with the previous label only, so repeats merge when they are neighbours: A, A, B,
      // A gives "A, B, A".
      if (labels.empty() || labels.back() != label) labels.push_back(std::move(label));
    }
    std::string text = join(labels, ", ");
    if (std::holds_alternative<read::Earlier>(device.apps_read)) text += " " + dim("(last read)");
    return text;
  }

  // The leading space belongs to the word, so a device that is off adds nothing to the end of its
  // line.
  std::string state_text(devices::DeviceState state) const {
    switch (state) {
      case devices::DeviceState::running: return dim(" running");
      case devices::DeviceState::unavailable: return dim(" unavailable");
      case devices::DeviceState::off: return "";
    }
    return "";
  }

  void devices() {
    const auto& list = report_.devices.devices;
    if (list.empty()) return;
    std::vector<const devices::Device*> sorted;
    std::uint64_t total = 0;
    for (const auto& device : list) {
      sorted.push_back(&device);
      total += device.bytes;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->bytes > b->bytes; });
    std::vector<const devices::Device*> listed;
    for (const auto* device : sorted) {
      // A device with apps is listed however small it is, so the ones left out are exactly those
      // without apps and below 10 MB. The closing "more with no apps" line relies on this.
      if (style_.all || !device->apps.empty() || device->bytes >= kListedBytes) listed.push_back(device);
    }
    // Measures only the devices that will be printed, so a long name among the hidden ones does
    // not widen the column. The count and total in the heading still cover every device.
    std::size_t name_width = 0;
    for (const auto* device : listed) name_width = std::max(name_width, width(device->name));
    heading("Devices (" + std::to_string(list.size()) + ", " + size(total) + ")");
    for (const auto* device : listed) {
      line("  " + pad(device->name, name_width) + "  " + pad(device->os, 11) + " " + right(size(device->bytes), 9) +
           "  " + apps_text(*device) + state_text(device->state));
    }
    if (listed.size() < sorted.size()) {
      line("  " + dim(std::to_string(sorted.size() - listed.size()) + " more with no apps; --all lists them"));
    }
    for (const tools::ToolEntry& entry : report_.tools) {
      // `rfind` from position 0 can match only at the start, which makes it a prefix test.
      // Runtimes without an action are passed over.
      if (entry.id.rfind("simulator:runtime:", 0) != 0 || !entry.action) continue;
      line("  " + Style::risk(style_.color, entry.assessment.risk) + "runtime " + entry.label + " " +
           size(entry.bytes) + "  " + dim("no simulator uses it"));
    }
    out_ += "\n";
  }

  void processes() {
    heading("Processes");
    for (const scan::SessionSummary& s : report_.running_sessions) {
      const std::string folder = s.session.cwd ? style_.path(*s.session.cwd) : std::string();
      line("  " + pad(s.session.agent.display_name(), 12) + " pid " + pad(std::to_string(s.session.pid), 7) + " " +
           folder + "  " +
           dim(std::to_string(s.processes + 1) + " processes, " + size(s.resident_bytes)));
    }
    for (const scan::ProcessEntry& orphan : report_.orphans) {
      const adapters::OrphanCandidate& c = orphan.candidate;
      std::string ports;
      for (std::uint16_t port : c.ports) ports += " :" + std::to_string(port);
      line("  " + Style::risk(style_.color, orphan.assessment.risk) + " pid " + std::to_string(c.pid) + " " + c.name +
           ports + " " + dim(join(c.reasons, "; ")));
    }
    if (report_.orphans.empty()) line("  No abandoned agent processes found.");
    out_ += "\n";
  }

  void issues() {
    if (report_.issues.empty()) return;
    heading("Could not read");
    std::size_t shown = 0;
    for (const std::string& issue : report_.issues) {
      // Stops after five problems unless `all` is on. `shown` counts printed lines, so the test
      // comes before the increment.
      if (!style_.all && shown == kIssuesShown) break;
      line("  " + dim(style_.shorten(issue)));
      ++shown;
    }
    out_ += "\n";
  }

  const scan::ScanReport& report_;
  const Style& style_;
  std::string out_;
};

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one. Characters that a terminal draws two columns wide also count as one.
std::size_t width(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Style::path(const fs::path& path) const { return shorten(core::text::lossy(path.native())); }

// Rewrites each scratch path found anywhere in the text, then the home folder. With `claude_tmp`
// "/tmp/claude-501", the text "/tmp/claude-501/-Users-me-app/1234abcd-55/tasks" splits into three
// pieces and becomes "claude-tmp/app/1234abcd/tasks". What surrounds the path is copied as it is,
// so whole sentences such as issues can be passed in.
std::string Style::shorten(std::string_view text) const {
  std::string out;
  const std::string tmp = claude_tmp.native();
  std::size_t from = 0;
  // An empty folder name would match at every position, so the scan for scratch paths is skipped.
  if (!tmp.empty()) {
    for (std::size_t at = text.find(tmp, from); at != std::string_view::npos; at = text.find(tmp, from)) {
      out += text.substr(from, at - from);
      std::size_t end = at + tmp.size();
      while (end < text.size() && !is_space(text[end])) ++end;
      std::string_view rest = text.substr(at + tmp.size(), end - at - tmp.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      std::vector<std::string_view> pieces;
      // Splits at most twice, so the last piece keeps its own slashes: "tasks/a/b" stays together
      // as the third one.
      for (int i = 0; i < 2; ++i) {
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) break;
        pieces.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
      }
      // Pushed even when empty, so `pieces[0]` exists also when the text names the scratch folder
      // alone.
      pieces.push_back(rest);
      out += "claude-tmp/" + last_dash_part(pieces[0]);
      if (pieces.size() > 1) out += "/" + core::text::first_chars(pieces[1], 8);
      if (pieces.size() > 2) out += "/" + std::string(pieces[2]);
      from = end;
    }
  }
  out += text.substr(from);
  // The home folder comes last. If the scratch folder lies inside it, replacing the home first
  // would turn the path's beginning into "~", and the search for `claude_tmp` would no longer find
  // it.
  replace_all(out, home.native(), "~");
  return out;
}

// The word is padded before it is painted, so the column is 8 characters wide with and without
// colour.
std::string Style::risk(bool color, RiskClass risk) {
  switch (risk) {
    case RiskClass::safe: return paint(color, "32", pad("SAFE", 8));
    case RiskClass::review: return paint(color, "33", pad("REVIEW", 8));
    case RiskClass::blocked: return paint(color, "31", pad("BLOCKED", 8));
    case RiskClass::unknown: return paint(color, "35", pad("UNKNOWN", 8));
  }
  return pad("", 8);
}

// Below 1 GB the division cuts the remainder off, so 1'999'999 bytes give "1 MB". From 1 GB on the
// value is rounded to one decimal: 1'960'000'000 bytes give "2.0 GB".
std::string size(std::uint64_t bytes) {
  if (bytes < 1'000) return std::to_string(bytes) + " B";
  if (bytes < 1'000'000) return std::to_string(bytes / 1'000) + " KB";
  if (bytes < 1'000'000'000) return std::to_string(bytes / 1'000'000) + " MB";
  return one_decimal(static_cast<double>(bytes) / 1e9) + " GB";
}

// With details off, takes the first reason whose effect is more than information. If there is
// none, it takes the first that is not the "all checks passed" one, and if that fails too, it
// writes nothing. The order of `reasons` therefore decides which line a person sees.
void render_reasons(std::string& out, const core::Assessment& assessment, const Style& style) {
  std::vector<const core::Reason*> reasons;
  if (style.details) {
    for (const core::Reason& reason : assessment.reasons) reasons.push_back(&reason);
  } else {
    auto it = std::find_if(assessment.reasons.begin(), assessment.reasons.end(),
                           [](const core::Reason& r) { return r.effect != core::ReasonEffect::info; });
    if (it == assessment.reasons.end()) {
      it = std::find_if(assessment.reasons.begin(), assessment.reasons.end(),
                        [](const core::Reason& r) { return r.code != core::ReasonCode::all_checks_passed; });
    }
    if (it != assessment.reasons.end()) reasons.push_back(&*it);
  }
  const std::string target = assessment.target.native();
  for (const core::Reason* reason : reasons) {
    std::string text = reason->detail;
    if (!target.empty()) {
      // The form with the slash goes first. For target "/w/app", "/w/app/build is tracked" becomes
      // "build is tracked"; in the other order it would read "this folder/build is tracked".
      replace_all(text, target + "/", "");
      replace_all(text, target, "this folder");
    }
    // Shortening comes after the target is replaced, because the target is a full path and would
    // no longer match once the home folder had become "~".
    out += std::string(13, ' ') + paint(style.color, kDim, style.shorten(text)) + "\n";
  }
}

void render_totals(std::string& out, RiskClass risk, const scan::RiskTotal& total, const Style& style) {
  if (total.items == 0) return;
  std::string_view description;
  switch (risk) {
    case RiskClass::safe: description = "every check passed"; break;
    case RiskClass::review: description = "worth a look before cleaning"; break;
    case RiskClass::blocked: description = "in use, protected or holding work"; break;
    case RiskClass::unknown: description = "not enough evidence to decide"; break;
  }
  out += "  " + Style::risk(style.color, risk) + right(size(total.bytes), 9) + "  " +
         right(std::to_string(total.items), 3) + " items  " + paint(style.color, kDim, description) + "\n";
}

// The writer is a temporary that lives until the end of this statement; the returned string owns
// its text and refers to neither argument.
std::string render(const scan::ScanReport& report, const Style& style) { return Writer(report, style).run(); }

}  // namespace quorvel::cli::render
