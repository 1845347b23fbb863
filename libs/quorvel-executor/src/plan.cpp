// Plan records: target paths, method equality, and the JSON the journal keeps of an action.

#include "same_path.h"
#include "quorvel/executor/plan.h"

#include <array>
#include <limits>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Indexed by the numeric value of `Method::Kind`, so the order must follow that enum and a new
// kind needs its name at the same position. The names go into the journal record as `kind`.
constexpr std::array<std::string_view, 7> kMethodNames = {
    "remove_folder",    "git_worktree_remove", "git_worktree_prune", "git_worktree_repair",
    "official_command", "stop_process",        "archive_sessions",
};

// Joins several lambdas into one visitor: it inherits from each and brings all their call
// operators into one overload set, so `std::visit` picks the one that fits the alternative held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Visiting two variants needs an overload for every pair of alternatives. Pairs of the same type
// match the exact overloads below, which win over the template; mixed pairs fall to the template.
struct MethodEqual {
  bool operator()(const Method::RemoveFolder& a, const Method::RemoveFolder& b) const {
    return a.disposal == b.disposal;
  }
  bool operator()(const Method::GitWorktreeRemove& a, const Method::GitWorktreeRemove& b) const {
    return same_path(a.repository, b.repository) && a.unlock == b.unlock;
  }
  bool operator()(const Method::GitWorktreePrune& a, const Method::GitWorktreePrune& b) const {
    return same_path(a.repository, b.repository) && a.admin_ids == b.admin_ids;
  }
  bool operator()(const Method::GitWorktreeRepair& a, const Method::GitWorktreeRepair& b) const {
    return same_path(a.repository, b.repository);
  }
  bool operator()(const Method::OfficialCommand& a, const Method::OfficialCommand& b) const {
    return a.argv == b.argv && a.then == b.then;
  }
  bool operator()(const Method::StopProcess& a, const Method::StopProcess& b) const {
    // The system reuses process ids, so the start time has to match as well.
    return a.pid == b.pid && a.started_at_ms == b.started_at_ms;
  }
  bool operator()(const Method::ArchiveSessions& a, const Method::ArchiveSessions& b) const {
    return same_path(a.archive_dir, b.archive_dir);
  }
  template <class A, class B>
  bool operator()(const A&, const B&) const {
    // An alternative added without an overload of its own would land here too and compare unequal
    // even to itself.
    return false;
  }
};

// The texts are stored unchecked; bytes that are not valid UTF-8 come to light only when the
// record is turned into text.
Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& t : list) out.push_back(t);
  return out;
}

}  // namespace

std::string_view json_name(Disposal disposal) { return disposal == Disposal::trash ? "trash" : "delete"; }

// Accepts exactly the two names that `json_name` writes. A value that is not a string and an
// unknown name both give a serialization error, each with its own text.
core::Result<Disposal> disposal_from_json(const Json& value) {
  if (!value.is_string()) return core::Error::serialization("invalid type: " + core::json_kind(value) + ", expected enum Disposal");
  const auto& name = value.get_ref<const std::string&>();
  if (name == "trash") return Disposal::trash;
  if (name == "delete") return Disposal::delete_;
  return core::Error::serialization("unknown variant " + core::json_quote(core::text::lossy(name)) +
                                    ", expected one of \"trash\", \"delete\"");
}

// The reference points into this target, so it lasts only until the target is destroyed or given
// another value. The lambdas spell out their return type because a deduced one would copy the path
// and leave the reference dangling.
const fs::path& Target::path() const {
  return std::visit(Overloaded{
                        [](const Worktree& w) -> const fs::path& { return w.worktree.worktree.path; },
                        [](const auto& t) -> const fs::path& { return t.path; },
                    },
                    value);
}

bool Method::operator==(const Method& other) const { return std::visit(MethodEqual{}, value, other.value); }

std::string_view json_name(Method::Kind kind) { return kMethodNames[static_cast<std::size_t>(kind)]; }

core::Result<Json> to_json(const Method& method) {
  Json out = Json::object();
  out["kind"] = std::string(json_name(method.kind()));
  // A path may have no JSON form, so writing one can fail; the visitor passes that failure on.
  auto put_path = [&](const char* key, const fs::path& p) -> core::Result<void> {
    out[key] = TRY(core::path_json(p));
    return {};
  };
  // `std::visit` needs one return type from all the lambdas, so those that can't fail return an
  // empty success.
  core::Result<void> written = std::visit(
      Overloaded{
          [&](const Method::RemoveFolder& m) -> core::Result<void> {
            out["disposal"] = std::string(json_name(m.disposal));
            return {};
          },
          [&](const Method::GitWorktreeRemove& m) -> core::Result<void> {
            if (m.unlock) out["unlock"] = *m.unlock;
            return put_path("repository", m.repository);
          },
          [&](const Method::GitWorktreePrune& m) -> core::Result<void> {
            out["admin_ids"] = texts(m.admin_ids);
            return put_path("repository", m.repository);
          },
          [&](const Method::GitWorktreeRepair& m) { return put_path("repository", m.repository); },
          [&](const Method::OfficialCommand& m) -> core::Result<void> {
            out["argv"] = texts(m.argv);
            // The key is left out when no commands follow; otherwise it is an array with one
            // argument array per command.
            if (!m.then.empty()) {
              Json then = Json::array();
              for (const auto& line : m.then) then.push_back(texts(line));
              out["then"] = std::move(then);
            }
            return {};
          },
          [&](const Method::StopProcess& m) -> core::Result<void> {
            out["pid"] = m.pid;
            out["started_at_ms"] = m.started_at_ms;
            return {};
          },
          [&](const Method::ArchiveSessions& m) { return put_path("archive_dir", m.archive_dir); },
      },
      method.value);
  // On failure the partly filled object is dropped, so a caller never sees half a method.
  if (!written) return std::move(written).error();
  return out;
}

// Missing values are written as null, so all four keys are present in each record.
Json to_json(const Fingerprint& fingerprint) {
  Json out = Json::object();
  out["id"] = fingerprint.id ? core::file_id_json(*fingerprint.id) : Json(nullptr);
  out["content"] = fingerprint.content;
  out["head"] = fingerprint.head ? Json(*fingerprint.head) : Json(nullptr);
  out["locked"] = fingerprint.locked ? Json(*fingerprint.locked) : Json(nullptr);
  return out;
}

// Planning calls this as a trial run as well: an action whose record fails here is excluded from
// the plan with the error as its reason.
core::Result<Json> PlannedAction::journal_record() const {
  Json out = Json::object();
  out["target"] = TRY(core::path_json(target.path()));
  out["method"] = TRY(to_json(method));
  out["fingerprint"] = to_json(fingerprint);
  out["estimated_bytes"] = estimated_bytes;
  out["acknowledged_review"] = acknowledged_review;
  out["assessment"] = TRY(core::to_json(assessment));
  // Adds what the target's path alone does not tell. An emulator without a companion matches no
  // branch and gets no extra key.
  if (const auto* w = target.as<Target::Worktree>()) {
    out["branch"] = w->worktree.worktree.branch ? Json(*w->worktree.worktree.branch) : Json(nullptr);
  } else if (const auto* a = target.as<Target::ClaudeArchive>()) {
    out["history"] = TRY(core::path_json(a->history));
  } else if (const auto* e = target.as<Target::Emulator>(); e && e->companion) {
    out["companion"] = TRY(core::path_json(*e->companion));
  } else if (const auto* t = target.as<Target::Tool>()) {
    out["label"] = t->entry.label;
  }
  // A text that is not valid UTF-8 (a branch or label) would only fail when the record is
  // printed; refuse the record now, before anything is journalled.
  TRY(core::to_text(out));
  return out;
}

std::uint64_t Plan::estimated_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& action : actions) {
    // The sum stops at the largest value instead of wrapping round to a small one. With the sum 5
    // below the maximum and an action of 10 bytes, 10 > 5 gives the maximum, and later actions
    // leave it there.
    sum = action.estimated_bytes > std::numeric_limits<std::uint64_t>::max() - sum
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + action.estimated_bytes;
  }
  return sum;
}

}  // namespace quorvel::executor::plan
