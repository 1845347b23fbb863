// The two JSON forms of the core records. Both list the same keys with the same values and the
// same null-or-omitted rules; only the text writer keeps the declared key order.

#include "quorvel/core/model.h"
#include "quorvel/core/text.h"

namespace quorvel::core {

namespace {

// A Json string takes any bytes and would only fail later, when dumped. Checking here reports the
// fault while the record is being built, with the same message `JsonWriter::string` gives.
Result<Json> text_json(std::string_view t) {
  if (!text::is_valid_utf8(t)) return Error::serialization(std::string(kInvalidUtf8Text));
  return Json(std::string(t));
}

// A missing text becomes null and an empty one stays "", so a reader can tell them apart. Only a
// text that is present can fail.
Result<Json> optional_text_json(const std::optional<std::string>& t) {
  if (!t) return Json(nullptr);
  return text_json(*t);
}

// Keeps "not known" apart from zero: an empty optional gives null, an optional holding 0 gives 0.
// Numbers need no check, hence no Result.
template <class T>
Json optional_number_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Has no error to return: a path that is not valid UTF-8 marks the writer as failed, after which
// its remaining calls do nothing and `finish()` reports the first failure. The loop can therefore
// run to its end.
void write_paths(JsonWriter& w, const std::vector<std::filesystem::path>& paths) {
  w.begin_array();
  for (const auto& p : paths) w.path(p);
  w.end_array();
}

// Unlike `write_paths`, stops at the first path that can't be converted and returns its error; no
// partial list comes back.
Result<Json> paths_json(const std::vector<std::filesystem::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(TRY(path_json(p)));
  return out;
}

}  // namespace

// The names of these enumerations are plain ASCII literals, so writing them can't fail the writer
// on its UTF-8 check.
void write_json(JsonWriter& w, ReasonCode code) { w.string(json_name(code)); }
void write_json(JsonWriter& w, ReasonEffect effect) { w.string(json_name(effect)); }
void write_json(JsonWriter& w, RiskClass risk) { w.string(json_name(risk)); }
void write_json(JsonWriter& w, OperationKind kind) { w.string(json_name(kind)); }
void write_json(JsonWriter& w, OperationStatus status) { w.string(json_name(status)); }
void write_json(JsonWriter& w, LinkState state) { w.string(json_name(state)); }

// For the same reason these return a Json directly, while the records that carry texts or paths
// return a Result.
Json to_json(ReasonCode code) { return Json(json_name(code)); }
Json to_json(ReasonEffect effect) { return Json(json_name(effect)); }
Json to_json(RiskClass risk) { return Json(json_name(risk)); }
Json to_json(OperationKind kind) { return Json(json_name(kind)); }
Json to_json(OperationStatus status) { return Json(json_name(status)); }
Json to_json(LinkState state) { return Json(json_name(state)); }

// A known agent is a bare string such as "codex"; any other is an object holding its name,
// {"other": "name"}. Readers have to expect both shapes.
void write_json(JsonWriter& w, const AgentKind& agent) {
  if (!agent.is_other()) {
    w.string(json_name(agent.kind()));
    return;
  }
  w.begin_object().key("other").string(agent.other_name()).end_object();
}

Result<Json> to_json(const AgentKind& agent) {
  if (!agent.is_other()) return Json(json_name(agent.kind()));
  Json out = Json::object();
  out["other"] = TRY(text_json(agent.other_name()));
  return out;
}

// Writes one flat object whose `kind` tells which keys follow, for example
// {"kind":"session_ends","pid":12,"agent":"codex"}.
void write_json(JsonWriter& w, const Unlock& unlock) {
  w.begin_object().key("kind").string(unlock.kind_name());
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        // The `agent` key is left without a value on purpose: the nested `write_json` supplies it,
        // and the writer, knowing a key came just before, puts no comma in front.
        if constexpr (std::is_same_v<A, Unlock::SessionEnds>) {
          w.key("pid").unsigned_integer(a.pid).key("agent");
          write_json(w, a.agent);
        } else if constexpr (std::is_same_v<A, Unlock::ProcessExits>) {
          w.key("pid").unsigned_integer(a.pid).key("name").string(a.name);
        } else {
          // The last branch takes whatever is not named above, today only `TimePasses`. A further
          // alternative needs its own branch here and in `to_json`.
          w.key("at_ms").integer(a.at_ms);
        }
      },
      unlock.alternative);
  w.end_object();
}

// Must give the same keys as the writer above for each alternative; nothing but this pairing keeps
// the two forms equal.
Result<Json> to_json(const Unlock& unlock) {
  Json out = Json::object();
  out["kind"] = unlock.kind_name();
  if (const auto* s = std::get_if<Unlock::SessionEnds>(&unlock.alternative)) {
    out["pid"] = s->pid;
    out["agent"] = TRY(to_json(s->agent));
  } else if (const auto* p = std::get_if<Unlock::ProcessExits>(&unlock.alternative)) {
    out["pid"] = p->pid;
    out["name"] = TRY(text_json(p->name));
  } else {
    // `std::get` throws when another alternative is held; the two tests above leave only this one.
    out["at_ms"] = std::get<Unlock::TimePasses>(unlock.alternative).at_ms;
  }
  return out;
}

void write_json(JsonWriter& w, const Reason& reason) {
  w.begin_object().key("code");
  write_json(w, reason.code);
  w.key("effect");
  write_json(w, reason.effect);
  // The detail is free text, so it is the field here that can fail on invalid UTF-8, besides the
  // texts inside an unlock.
  w.key("detail").string(reason.detail);
  // A reason without an unlock has exactly three keys; `unlock` is never null.
  if (reason.unlock) {
    w.key("unlock");
    write_json(w, *reason.unlock);
  }
  w.end_object();
}

Result<Json> to_json(const Reason& reason) {
  Json out = Json::object();
  out["code"] = to_json(reason.code);
  out["effect"] = to_json(reason.effect);
  out["detail"] = TRY(text_json(reason.detail));
  if (reason.unlock) out["unlock"] = TRY(to_json(*reason.unlock));
  return out;
}

// An assessment without reasons still has the key, with an empty array.
void write_json(JsonWriter& w, const Assessment& a) {
  w.begin_object().key("target").path(a.target).key("operation");
  write_json(w, a.operation);
  w.key("risk");
  write_json(w, a.risk);
  w.key("reasons").begin_array();
  // No separators are needed in the loop: each reason opens an object, and the writer puts a comma
  // before every one but the first.
  for (const auto& r : a.reasons) write_json(w, r);
  w.end_array().key("evidence_at_ms").integer(a.evidence_at_ms).end_object();
}

Result<Json> to_json(const Assessment& a) {
  Json reasons = Json::array();
  // The reasons are converted before the target. When both a detail and the target hold invalid
  // UTF-8, the error returned is the detail's, whereas the text writer meets the target first and
  // keeps that one.
  for (const auto& r : a.reasons) reasons.push_back(TRY(to_json(r)));
  Json out = Json::object();
  out["target"] = TRY(path_json(a.target));
  out["operation"] = to_json(a.operation);
  out["risk"] = to_json(a.risk);
  out["reasons"] = std::move(reasons);
  out["evidence_at_ms"] = a.evidence_at_ms;
  return out;
}

void write_json(JsonWriter& w, const MergedInto& m) {
  w.begin_object().key("branch").string(m.branch).key("how").string(m.how).end_object();
}

Result<Json> to_json(const MergedInto& m) {
  Json out = Json::object();
  out["branch"] = TRY(text_json(m.branch));
  out["how"] = TRY(text_json(m.how));
  return out;
}

void write_json(JsonWriter& w, const IgnoredEntry& e) {
  w.begin_object().key("path").path(e.path).key("reason").string(e.reason).end_object();
}

Result<Json> to_json(const IgnoredEntry& e) {
  Json out = Json::object();
  out["path"] = TRY(path_json(e.path));
  out["reason"] = TRY(text_json(e.reason));
  return out;
}

// Most keys are written whatever their value, with null or an empty array when there is nothing to
// tell; only the last two may be left out. A new field has to follow one of these rules in
// `to_json` as well.
void write_json(JsonWriter& w, const GitState& g) {
  w.begin_object();
  w.key("modified").unsigned_integer(g.modified);
  w.key("staged").unsigned_integer(g.staged);
  w.key("untracked").unsigned_integer(g.untracked);
  w.key("ignored").unsigned_integer(g.ignored);
  w.key("conflicted").unsigned_integer(g.conflicted);
  w.key("stashes").unsigned_integer(g.stashes);
  w.key("valuable_ignored").begin_array();
  for (const auto& e : g.valuable_ignored) write_json(w, e);
  w.end_array();
  w.key("unknown_ignored");
  write_paths(w, g.unknown_ignored);
  w.key("regenerable_ignored");
  write_paths(w, g.regenerable_ignored);
  w.key("upstream").optional_string(g.upstream);
  w.key("ahead").optional_integer(g.ahead);
  w.key("behind").optional_integer(g.behind);
  w.key("local_only_commits").optional_integer(g.local_only_commits);
  w.key("remote_refs_fetched_at_ms").optional_integer(g.remote_refs_fetched_at_ms);
  w.key("last_commit_ms").optional_integer(g.last_commit_ms);
  w.key("merged_into");
  // The key is already written, so the empty case has to write null; otherwise the text would have
  // a key with no value.
  if (g.merged_into) write_json(w, *g.merged_into);
  else w.null();
  // Only a worktree its repository no longer lists has these; the key is left out otherwise.
  if (!g.not_in_repository.empty()) {
    w.key("not_in_repository");
    write_paths(w, g.not_in_repository);
  }
  // Only a worktree whose folder is gone has this; the key is left out otherwise.
  if (g.unreferenced_commits) w.key("unreferenced_commits").optional_integer(g.unreferenced_commits);
  w.end_object();
}

// The entries that can fail are converted in the order the writer reaches them, so both forms
// report the same first error.
Result<Json> to_json(const GitState& g) {
  Json valuable = Json::array();
  for (const auto& e : g.valuable_ignored) valuable.push_back(TRY(to_json(e)));
  Json out = Json::object();
  out["modified"] = g.modified;
  out["staged"] = g.staged;
  out["untracked"] = g.untracked;
  out["ignored"] = g.ignored;
  out["conflicted"] = g.conflicted;
  out["stashes"] = g.stashes;
  out["valuable_ignored"] = std::move(valuable);
  out["unknown_ignored"] = TRY(paths_json(g.unknown_ignored));
  out["regenerable_ignored"] = TRY(paths_json(g.regenerable_ignored));
  out["upstream"] = TRY(optional_text_json(g.upstream));
  out["ahead"] = optional_number_json(g.ahead);
  out["behind"] = optional_number_json(g.behind);
  out["local_only_commits"] = optional_number_json(g.local_only_commits);
  out["remote_refs_fetched_at_ms"] = optional_number_json(g.remote_refs_fetched_at_ms);
  out["last_commit_ms"] = optional_number_json(g.last_commit_ms);
  // Wrapping `nullptr` in a Json gives both arms of the conditional one type.
  out["merged_into"] = g.merged_into ? TRY(to_json(*g.merged_into)) : Json(nullptr);
  if (!g.not_in_repository.empty()) out["not_in_repository"] = TRY(paths_json(g.not_in_repository));
  if (g.unreferenced_commits) out["unreferenced_commits"] = *g.unreferenced_commits;
  return out;
}

}  // namespace quorvel::core
