#include "quorvel/ops/selection.h"

#include <cstddef>
#include <filesystem>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::ops::selection {

namespace fs = std::filesystem;
using core::Json;
using executor::plan::Target;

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
  if (v.is_null()) return std::optional<std::uint32_t>();
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n <= UINT32_MAX) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
    return "invalid value: integer `" + std::to_string(n) + "`, expected u32 for `pid`";
  }
  return wrong_type(v, "u32 or null", "pid");
}

// The four fields in their order, each present or not; shared by the object and array forms.
TextResult<Selection> from_fields(const Json* path, const Json* kind, const Json* acknowledge, const Json* pid) {
  if (!path) return std::string("missing field `path`");
  if (!kind) return std::string("missing field `kind`");
  Selection out;
  if (!path->is_string()) return wrong_type(*path, "a string", "path");
  out.path = path->get<std::string>();
  auto k = read_kind(*kind);
  if (!k) return k.error();
  out.kind = *k;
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

// Whether `inner`'s components begin with all of `outer`'s (a path lies inside itself).
bool starts_with(const Components& inner, const Components& outer) {
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

template <class Row, class PathOf>
const Row* find_path(const std::vector<Row>& rows, const Components& wanted, PathOf path_of) {
  for (const auto& row : rows) {
    if (core::path::components(path_of(row)) == wanted) return &row;
  }
  return nullptr;
}

const scan::ItemEntry* find_item(const std::vector<scan::ItemEntry>& rows, const Components& wanted) {
  return find_path(rows, wanted, [](const scan::ItemEntry& e) -> const fs::path& { return e.path; });
}

// Among all discovered worktrees the artifact lies inside, the deepest; of two equally deep,
// the later one.
std::optional<core::DiscoveredWorktree> enclosing_worktree(const std::vector<core::DiscoveredWorktree>& worktrees,
                                                           const Components& item) {
  const core::DiscoveredWorktree* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& wt : worktrees) {
    const auto parts = core::path::components(wt.worktree.path);
    if (!starts_with(item, parts)) continue;
    if (!best || parts.size() >= best_depth) {
      best = &wt;
      best_depth = parts.size();
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// The first Claude Code project entry for the folder.
const scan::ProjectSessions* claude_project(const std::vector<scan::ProjectSessions>& projects,
                                            const Components& wanted) {
  for (const auto& p : projects) {
    if (p.agent.kind() == core::AgentKind::Kind::claude_code && core::path::components(p.folder) == wanted) return &p;
  }
  return nullptr;
}

std::optional<fs::path> emulator_companion(const devices::DeviceReport& devices, const Components& wanted) {
  for (const auto& d : devices.devices) {
    if (d.path && core::path::components(*d.path) == wanted) return d.definition;
  }
  return std::nullopt;
}

}  // namespace

TextResult<Target> resolve(const scan::ScanOutput& output, const Selection& selection) {
  const auto& report = output.report;
  const auto wanted = core::path::components(fs::path(selection.path));
  const auto refuse = [&] { return not_in_scan(selection.path); };

  switch (selection.kind) {
    case ItemKind::artifact: {
      const auto* e = find_item(report.artifacts, wanted);
      if (!e) return refuse();
      // The entry's own spelling: the selected one ("/a/b/", "/a//b") would reach the journal
      // and the Trash entry's name.
      return Target{Target::Artifact{e->path, enclosing_worktree(output.worktrees, wanted)}};
    }
    case ItemKind::scratch: {
      const auto* e = find_item(report.scratch, wanted);
      if (!e) return refuse();
      return Target{Target::Scratch{e->path}};
    }
    case ItemKind::worktree: {
      for (const auto& wt : output.worktrees) {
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
      if (!p || !p->history) return refuse();
      return Target{Target::ClaudeArchive{p->folder, *p->history}};
    }
    case ItemKind::cache: {
      const auto* e = find_item(report.caches, wanted);
      if (!e) return refuse();
      return Target{Target::Cache{e->path}};
    }
    case ItemKind::leftover: {
      const auto* e = find_item(report.leftovers, wanted);
      if (!e) return refuse();
      return Target{Target::Leftover{e->path}};
    }
    case ItemKind::process: {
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
        if (!t.action) return refuse();
        return Target{Target::Tool{t.path ? *t.path : fs::path(t.id), t}};
      }
      return refuse();
    }
    case ItemKind::emulator: {
      const auto* e = find_item(report.device_items, wanted);
      if (!e) return refuse();
      return Target{Target::Emulator{e->path, emulator_companion(report.devices, wanted)}};
    }
  }
  return refuse();
}

}  // namespace quorvel::ops::selection
