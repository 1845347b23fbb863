/*
 * Turns a JSON selection into an executor target, but only when the last scan's output holds a
 * matching entry. parse and from_json check the shape and give a Selection or an error text;
 * Resolver::resolve then finds the row in the scan's lists and builds the target from that row,
 * not from the user's text. Paths are compared by their components, except for tools, which go by
 * id, and processes, which go by pid. The lookup maps hold pointers into the scan output, so its
 * lists must stay unchanged while a Resolver is in use.
 */
#include "quorvel/ops/selection.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::ops::selection {

namespace fs = std::filesystem;
using core::Json;
using executor::plan::Target;

// These names are what read_kind accepts and what its error text lists. With no default case, a
// compiler can warn when a new kind has no name; the return after the switch serves only values
// outside the enumerators.
std::string_view json_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::artifact: return "artifact";
    case ItemKind::scratch: return "scratch";
    case ItemKind::worktree: return "worktree";
    case ItemKind::claude_project: return "claude_project";
    case ItemKind::claude_archive: return "claude_archive";
    case ItemKind::cache: return "cache";
    case ItemKind::leftover: return "leftover";
    case ItemKind::process: return "process";
    case ItemKind::tool: return "tool";
    case ItemKind::emulator: return "emulator";
  }
  return "artifact";
}

namespace {

std::string wrong_type(const Json& v, std::string_view expected, std::string_view field) {
  return "invalid type: " + core::json_kind(v) + ", expected " + std::string(expected) + " for `" +
         std::string(field) + "`";
}

// Matches the name against json_name of each entry in kItemKinds, so a new kind is accepted only
// once it stands in that list too. The match is exact: "Cache" is refused where "cache" passes.
TextResult<ItemKind> read_kind(const Json& v) {
  if (!v.is_string()) return wrong_type(v, "a string", "kind");
  const auto name = v.get<std::string>();
  for (ItemKind kind : kItemKinds) {
    if (json_name(kind) == name) return kind;
  }
  std::string text = "unknown variant `" + core::text::lossy(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kItemKinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += json_name(kItemKinds[i]);
    text += '`';
  }
  return text;
}

TextResult<bool> read_acknowledge(const Json& v) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean", "acknowledge_review");
  return v.get<bool>();
}

TextResult<std::optional<std::uint32_t>> read_pid(const Json& v) {
  // Null is a valid answer, an empty optional inside a successful result, and so differs from an
  // error.
  if (v.is_null()) return std::optional<std::uint32_t>();
  // The JSON type keeps signed and unsigned integers apart, so a non-negative signed value is let
  // through as well. 4294967295 passes, 4294967296 gets the range text below, and -1 or 1.5 falls
  // to the type error.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n <= UINT32_MAX) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
    return "invalid value: integer `" + std::to_string(n) + "`, expected u32 for `pid`";
  }
  return wrong_type(v, "u32 or null", "pid");
}

// The four fields in their order, each present or not; shared by the object and array forms.
TextResult<Selection> from_fields(const Json* path, const Json* kind, const Json* acknowledge, const Json* pid) {
  // Both presence checks come before any type check: {"path": 5} reports the missing `kind`, not
  // the wrong type of `path`.
  if (!path) return std::string("missing field `path`");
  if (!kind) return std::string("missing field `kind`");
  Selection out;
  if (!path->is_string()) return wrong_type(*path, "a string", "path");
  out.path = path->get<std::string>();
  auto k = read_kind(*kind);
  if (!k) return k.error();
  out.kind = *k;
  // An absent field keeps the default from Selection. An explicit null counts as present and is
  // refused here, while read_pid accepts it.
  if (acknowledge) {
    auto a = read_acknowledge(*acknowledge);
    if (!a) return a.error();
    out.acknowledge_review = *a;
  }
  if (pid) {
    auto n = read_pid(*pid);
    if (!n) return n.error();
    out.pid = *n;
  }
  return out;
}

// A null pointer means the key is absent; a JSON null still gives a pointer. The pointer refers
// into the object, which must outlive its use.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

TextResult<Selection> from_json(const Json& value) {
  if (value.is_object()) {
    return from_fields(member(value, "path"), member(value, "kind"), member(value, "acknowledge_review"),
                       member(value, "pid"));
  }
  // The array form goes by position: ["/a/b", "process", false, 42] sets path, kind,
  // acknowledge_review and pid. A pid can thus only be given together with the third value.
  if (value.is_array()) {
    const std::size_t n = value.size();
    if (n < 2 || n > 4) return "invalid length " + std::to_string(n) + ", expected 2 to 4 values";
    return from_fields(&value[0], &value[1], n > 2 ? &value[2] : nullptr, n > 3 ? &value[3] : nullptr);
  }
  return "invalid type: " + core::json_kind(value) + ", expected struct Selection";
}

TextResult<Selection> parse(std::string_view text) {
  auto json = core::parse_strict(text);
  if (!json) return json.error().text();
  return from_json(*json);
}

std::string not_in_scan(std::string_view path) {
  return std::string(path) + " is not part of the last scan; scan again first";
}

namespace {

using Components = std::vector<std::string>;

// The rows of one list by their path's components, the first row of each path kept.
template <class Row>
std::map<Components, const Row*> by_path(const std::vector<Row>& rows) {
  std::map<Components, const Row*> out;
  // emplace leaves an existing key alone, which is what makes the first row win. The map stores
  // addresses of vector elements, so the vector must not grow or move afterwards.
  for (const Row& row : rows) out.emplace(core::path::components(row.path), &row);
  return out;
}

// The first Claude Code project entry for the folder.
const scan::ProjectSessions* claude_project(const std::vector<scan::ProjectSessions>& projects,
                                            const Components& wanted) {
  for (const auto& p : projects) {
    if (p.agent.kind() == core::AgentKind::Kind::claude_code && core::path::components(p.folder) == wanted) return &p;
  }
  return nullptr;
}

// The first device at the path decides. Devices without a path are passed over, and finding none
// is no error: the emulator target is then made without a companion.
std::optional<fs::path> emulator_companion(const devices::DeviceReport& devices, const Components& wanted) {
  for (const auto& d : devices.devices) {
    if (d.path && core::path::components(*d.path) == wanted) return d.definition;
  }
  return std::nullopt;
}

}  // namespace

// The lists of a scan output by path, each made on first need.
struct Resolver::Index {
  using Items = std::map<Components, const scan::ItemEntry*>;
  std::map<int, Items> items;  // by the list's kind
  std::optional<std::map<Components, const core::DiscoveredWorktree*>> worktrees;  // the last of each path
};

// Index is defined only in this source, so the destructor must be defined here too, after it:
// unique_ptr needs the complete type to delete it.
Resolver::Resolver(const scan::ScanOutput& output) : output_(output), index_(std::make_unique<Index>()) {}
Resolver::~Resolver() = default;

namespace {

// The default returns the artifacts, so a kind without a list of its own would be looked up among
// them. resolve therefore asks only for artifact, scratch, cache, leftover and emulator.
const std::vector<scan::ItemEntry>& list_of(const scan::ScanReport& report, ItemKind kind) {
  switch (kind) {
    case ItemKind::scratch:
      return report.scratch;
    case ItemKind::cache:
      return report.caches;
    case ItemKind::leftover:
      return report.leftovers;
    case ItemKind::emulator:
      return report.device_items;
    default:
      return report.artifacts;
  }
}

}  // namespace

// Splits the wanted path once, then each kind searches its own part of the output. The method is
// const but fills the index through its pointer without a lock, so calls on one Resolver must not
// overlap. acknowledge_review plays no part in the lookup.
TextResult<Target> Resolver::resolve(const Selection& selection) const {
  const auto& report = output_.report;
  const auto wanted = core::path::components(fs::path(selection.path));
  const auto refuse = [&] { return not_in_scan(selection.path); };
  // The first entry of the kind's list at the wanted path.
  const auto find_item = [&](ItemKind kind) -> const scan::ItemEntry* {
    // try_emplace reports whether the kind is asked for the first time; only then is its list
    // indexed. An empty list is remembered as well and not built again.
    auto [index, added] = index_->items.try_emplace(static_cast<int>(kind));
    if (added) index->second = by_path(list_of(report, kind));
    const auto found = index->second.find(wanted);
    return found == index->second.end() ? nullptr : found->second;
  };
  // Among all discovered worktrees the artifact lies inside, the deepest; of two equally deep,
  // the later one. Without its git state: a target keeps no copy of its worktree's whole status.
  const auto enclosing_worktree = [&]() -> std::optional<core::DiscoveredWorktree> {
    // The optional tells "not built yet" from "built, but no worktrees". Assignment by key
    // overwrites, so here the later of two equal paths stays, the opposite of by_path.
    if (!index_->worktrees) {
      index_->worktrees.emplace();
      for (const auto& wt : output_.worktrees) (*index_->worktrees)[core::path::components(wt.worktree.path)] = &wt;
    }
    // Walks upwards from the artifact itself: for /a/b/c it tries /a/b/c, then /a/b, then /a, so
    // the first hit is the deepest. The empty check comes after the lookup and before pop_back,
    // which must not run on an empty vector.
    for (Components above = wanted;; above.pop_back()) {
      if (auto found = index_->worktrees->find(above); found != index_->worktrees->end()) {
        return core::without_git_state(*found->second);
      }
      if (above.empty()) return std::nullopt;
    }
  };

  switch (selection.kind) {
    case ItemKind::artifact: {
      const auto* e = find_item(ItemKind::artifact);
      if (!e) return refuse();
      // The entry's own spelling: the selected one ("/a/b/", "/a//b") would reach the journal
      // and the Trash entry's name.
      return Target{Target::Artifact{e->path, enclosing_worktree()}};
    }
    case ItemKind::scratch: {
      const auto* e = find_item(ItemKind::scratch);
      if (!e) return refuse();
      return Target{Target::Scratch{e->path}};
    }
    case ItemKind::worktree: {
      // Searches the list directly, as the index keeps one entry per path and does not set main
      // worktrees apart. A main worktree is passed over and ends in the refusal. The target gets
      // the whole entry, git state included.
      for (const auto& wt : output_.worktrees) {
        if (core::path::components(wt.worktree.path) == wanted && !wt.worktree.is_main) {
          return Target{Target::Worktree{wt}};
        }
      }
      return refuse();
    }
    case ItemKind::claude_project: {
      const auto* p = claude_project(report.projects, wanted);
      if (!p) return refuse();
      return Target{Target::ClaudeProject{p->folder}};
    }
    case ItemKind::claude_archive: {
      const auto* p = claude_project(report.projects, wanted);
      // An archive needs a recorded history besides the project itself; without one the selection
      // is refused like an unknown path.
      if (!p || !p->history) return refuse();
      return Target{Target::ClaudeArchive{p->folder, *p->history}};
    }
    case ItemKind::cache: {
      const auto* e = find_item(ItemKind::cache);
      if (!e) return refuse();
      return Target{Target::Cache{e->path}};
    }
    case ItemKind::leftover: {
      const auto* e = find_item(ItemKind::leftover);
      if (!e) return refuse();
      return Target{Target::Leftover{e->path}};
    }
    case ItemKind::process: {
      // Only the pid identifies a process; the selection's path is ignored. The scan's own
      // candidate goes into the target, so a pid that the scan did not list as an orphan is
      // refused.
      if (!selection.pid) return std::string(kProcessNotInScan);
      for (const auto& o : report.orphans) {
        if (o.candidate.pid == *selection.pid) return Target{Target::Process{o.assessment.target, o.candidate}};
      }
      return std::string(kProcessNotInScan);
    }
    case ItemKind::tool: {
      // Both programs send the entry's id: paths repeat (a simulator's delete and erase entries
      // share one) and some entries have none.
      for (const auto& t : report.tools) {
        if (t.id != selection.path) continue;
        // The first entry with the id decides: if it has no action, the search ends in a refusal.
        if (!t.action) return refuse();
        // An entry without a path uses its id as the target's path.
        return Target{Target::Tool{t.path ? *t.path : fs::path(t.id), t}};
      }
      return refuse();
    }
    case ItemKind::emulator: {
      const auto* e = find_item(ItemKind::emulator);
      if (!e) return refuse();
      return Target{Target::Emulator{e->path, emulator_companion(report.devices, wanted)}};
    }
  }
  return refuse();
}

// Builds an index for this one call and drops it. For many selections from one scan, keep a
// Resolver so that each list is indexed once.
TextResult<Target> resolve(const scan::ScanOutput& output, const Selection& selection) {
  return Resolver(output).resolve(selection);
}

}  // namespace quorvel::ops::selection
