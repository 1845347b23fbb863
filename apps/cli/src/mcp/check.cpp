// The tool "quorvel_check": scans the user's root that holds a folder, bounded by a watchdog, and
// tells the agent whether the folder is safe to delete and why.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "mcp/server.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/ops/requests.h"
#include "render/render.h"

namespace quorvel::cli::mcp {

using core::Json;
namespace fs = std::filesystem;

namespace {

// Caps the items spelled out for a folder that holds many; the rest are only counted, so 18 items
// give 15 entries and "...and 3 more".
constexpr std::size_t kListedItems = 15;

// One found item of a report, as the check sees it.
struct Found {
  std::string_view label;
  // Points into the report, as `assessment` does, so a `Found` must not outlive the report it was
  // built from.
  const fs::path* path;
  std::uint64_t bytes;
  const core::Assessment* assessment;
};

// The order of the lists matters: `verdict` lets the later of two equally deep items win, so a
// worktree beats an artifact at the same path.
std::vector<Found> found_items(const scan::ScanReport& report) {
  std::vector<Found> items;
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches}) {
    for (const auto& e : *list) items.push_back({e.kind, &e.path, e.bytes, &e.assessment});
  }
  // A worktree whose size is unknown counts as 0 bytes: it sorts last and adds nothing to the
  // Ready total.
  for (const auto& w : report.worktrees) items.push_back({"worktree", &w.path, w.bytes.value_or(0), &w.assessment});
  return items;
}

// Whether `path` is `base` or lies below it, component by component.
bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  // The size test comes first because `std::equal` would otherwise read past the end of a shorter
  // `path`. Comparing whole components keeps /a/bc from counting as below /a/b.
  return base.size() <= path.size() && std::equal(base.begin(), base.end(), path.begin());
}

std::string_view risk_text(core::RiskClass risk) {
  switch (risk) {
    case core::RiskClass::safe: return "Ready: safe to clean";
    case core::RiskClass::review: return "Review: the user should decide";
    case core::RiskClass::blocked: return "Blocked: don't delete";
    // Leaves the switch for the cautious text below, which also answers for a value outside the
    // enum.
    case core::RiskClass::unknown: break;
  }
  return "Unknown: not enough evidence, don't delete";
}

// What the check and its watchdog share. The watchdog is detached, so this lives as long as the
// longer of the two.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by `mutex`; tells the watchdog that the scan has returned.
  bool done = false;
  core::CancellationToken token;
};

void start_watchdog(const std::shared_ptr<Watch>& watch, std::chrono::milliseconds limit) {
  try {
    // The lambda copies the shared pointer, so the detached thread still has a valid `Watch` after
    // `check` has returned.
    std::thread([watch, limit] {
      std::unique_lock lock(watch->mutex);
      // The predicate is tested before sleeping and after each wake-up, so a scan that ends before
      // this thread gets here isn't missed and a spurious wake-up doesn't cancel early.
      watch->wake.wait_for(lock, limit, [&] { return watch->done; });
      // Runs on both outcomes: at the limit it stops the scan, and after a finished scan `check`
      // already has its result.
      watch->token.cancel();
    }).detach();
  } catch (const std::system_error&) {
    // Without a watchdog the scan would have no time limit, so the process ends here instead of
    // scanning unbounded.
    std::fputs("quorvel: failed to spawn thread\n", stderr);
    ::_exit(1);
  }
}

}  // namespace

std::string explain(std::string_view label, const fs::path& path, std::uint64_t bytes,
                    const core::Assessment& assessment) {
  std::string text = core::text::display(path) + " (" + core::text::lossy(label) + ", " + render::size(bytes) +
                     "): " + std::string(risk_text(assessment.risk));
  for (const auto& reason : assessment.reasons) {
    text += "\n  - " + std::string(core::json_name(reason.code)) + ": " + core::text::lossy(reason.detail);
  }
  return text;
}

namespace {

// The report's issues about `path`, a folder above it or one inside it: those that begin with
// such a folder's path and ": ", or with `path` and "/".
std::vector<std::string_view> issues_about(const scan::ScanReport& report, const fs::path& path) {
  // The separator after each prefix keeps siblings out: an issue about /a/bc matches neither
  // "/a/b/" nor "/a/b: ".
  std::vector<std::string> prefixes = {core::text::display(path) + "/"};
  // Climbs through the parents, for /a/b the folders /a/b, /a and /. The root is its own parent,
  // which ends the loop.
  for (fs::path at = path;; at = at.parent_path()) {
    prefixes.push_back(core::text::display(at) + ": ");
    if (at == at.parent_path()) break;
  }
  // Views into `report.issues`, valid only while the report lives.
  std::vector<std::string_view> about;
  for (const std::string& issue : report.issues) {
    const bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                     [&issue](const std::string& prefix) { return issue.starts_with(prefix); });
    if (matches) about.push_back(issue);
  }
  return about;
}

// `answer`, followed by what the scan could not read there, so a verdict built on a partial
// reading says so.
std::string with_unread(std::string answer, const scan::ScanReport& report, const fs::path& path) {
  const std::vector<std::string_view> unread = issues_about(report, path);
  if (unread.empty()) return answer;
  answer += "\nCould not read, so this may not be all there is:";
  for (std::string_view issue : unread) answer += "\n- " + core::text::lossy(issue);
  return answer;
}

// Looks first for an item that is or contains the folder, then for items inside it, and otherwise
// says there is no verdict. A folder inside one item that also holds others therefore gets the
// verdict of the item around it.
std::string verdict(const scan::ScanReport& report, const fs::path& path) {
  const auto items = found_items(report);
  const auto asked = core::path::components(path);
  const std::string shown = core::text::display(path);

  const Found* containing = nullptr;
  std::size_t depth = 0;
  // Keeps the deepest item around the folder: for /p/a/b with items /p and /p/a, the closer /p/a
  // decides.
  for (const auto& item : items) {
    auto parts = core::path::components(*item.path);
    // `>=`: among equally deep items the later one in the list wins.
    if (starts_with(asked, parts) && (!containing || parts.size() >= depth)) {
      containing = &item;
      depth = parts.size();
    }
  }
  if (containing) {
    std::string text = explain(containing->label, *containing->path, containing->bytes, *containing->assessment);
    // The item's components are a prefix of the asked ones, so equal counts mean the folder is the
    // item itself; fewer mean it lies inside.
    if (depth != asked.size()) return shown + " is inside:\n" + text;
    return text;
  }

  std::vector<const Found*> inside;
  for (const auto& item : items) {
    if (starts_with(core::path::components(*item.path), asked)) inside.push_back(&item);
  }
  if (inside.empty()) {
    return shown +
           " is not something Quorvel cleans (not a build folder, cache, scratch folder or worktree it found), so it "
           "has no verdict. Treat it as the user's own files.";
  }
  // Largest first, so the cut at `kListedItems` drops the smallest; items of equal size keep the
  // report's order.
  std::stable_sort(inside.begin(), inside.end(), [](const Found* a, const Found* b) { return a->bytes > b->bytes; });
  // Sums the safe items among all those inside, not just the listed ones: safe 5, review 3 and
  // safe 2 give 7.
  std::uint64_t ready = 0;
  for (const auto* item : inside) {
    if (item->assessment->risk == core::RiskClass::safe) ready += item->bytes;
  }
  std::string text = shown + " itself has no verdict; it holds " + std::to_string(inside.size()) +
                     " items Quorvel knows, " + render::size(ready) + " of it Ready:";
  for (std::size_t i = 0; i < inside.size() && i < kListedItems; ++i) {
    text += '\n';
    text += explain(inside[i]->label, *inside[i]->path, inside[i]->bytes, *inside[i]->assessment);
  }
  if (inside.size() > kListedItems) text += "\n...and " + std::to_string(inside.size() - kListedItems) + " more";
  return text;
}

}  // namespace

// The unread notes are added whichever way `verdict` went, so even "no verdict" shows where the
// scan was incomplete.
std::string describe(const scan::ScanReport& report, const fs::path& path) {
  return with_unread(verdict(report, path), report, path);
}

// Resolves the asked folder against the user's roots, scans the first root that holds it and
// describes the folder from that report. Each refusal comes back as a `ToolError` with its reason.
ToolResult Server::check(const Json& arguments) const {
  auto given = arguments.is_object() ? arguments.find("path") : arguments.end();
  // The order of the tests matters: `given` is dereferenced only once it is known not to be
  // `end()`.
  if (!arguments.is_object() || given == arguments.end() || !given->is_string()) return ToolError{"give a path"};
  const std::string& asked = given->get_ref<const std::string&>();

  auto roots = this->roots();
  if (!roots) return ToolError{roots.error()};
  auto canonical = ops::requests::inside_roots(asked, *roots);
  if (!canonical) {
    return ToolError{asked + " is not inside the folders Quorvel looks after (" + join(*roots) + "), or is a link"};
  }
  const auto parts = core::path::components(*canonical);

  for (const auto& root : *roots) {
    std::error_code ec;
    // The asked path is canonical, so the root must be too, or a root reached through a link would
    // never match. A root that can't be resolved is skipped.
    fs::path resolved = fs::canonical(root, ec);
    if (ec || !starts_with(parts, core::path::components(resolved))) continue;

    auto watch = std::make_shared<Watch>();
    // Taken before the watchdog starts, so when the watchdog fires the measured time has already
    // reached the limit and a timeout isn't reported as a failed scan.
    const auto started = std::chrono::steady_clock::now();
    start_watchdog(watch, env_.check_limit);
    auto scanned = env_.scan(resolved, watch->token);
    {
      std::lock_guard lock(watch->mutex);
      // Set under the lock, so the watchdog either sees it before sleeping or is already waiting
      // when notified; otherwise it could miss the wake-up and linger until the limit.
      watch->done = true;
    }
    watch->token.cancel();
    watch->wake.notify_all();

    // A report is used even when it arrived after the limit; the elapsed time only chooses between
    // the two error texts.
    if (scanned) return describe(*scanned, *canonical);
    if (std::chrono::steady_clock::now() - started < env_.check_limit) return ToolError{"scan failed: " + scanned.error()};
    return ToolError{"scanning " + core::text::display(resolved) + " took too long; nothing was decided"};
  }
  // Reached when no root could be resolved or none of the resolved ones holds the folder.
  return ToolError{"the folder can't be read"};
}

}  // namespace quorvel::cli::mcp
