// The clean-up preview: the user's picks resolved against the last scan, planned by the
// executor and kept under a new id.
#include <utility>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/executor/planning.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the preview's coroutine frame holds these.
namespace preview_detail {

namespace fs = std::filesystem;
namespace plan = executor::plan;

// Writes only the array, so the caller must have written its key just before; no reasons gives an
// empty array.
void write_reasons(core::JsonWriter& w, const std::vector<core::Reason>& reasons) {
  w.begin_array();
  for (const auto& reason : reasons) core::write_json(w, reason);
  w.end_array();
}

void write_action(core::JsonWriter& w, const PreviewAction& action) {
  w.begin_object();
  w.key("path").path(action.path);
  w.key("method").string(action.method.label);
  // The detail is optional because some labels have none: moving to the Trash and deleting say it
  // all in the label.
  w.key("detail").optional_string(action.method.detail);
  w.key("bytes").unsigned_integer(action.bytes);
  w.key("risk");
  core::write_json(w, action.assessment.risk);
  w.key("reasons");
  write_reasons(w, action.assessment.reasons);
  w.key("notes").begin_array();
  for (const auto& note : action.notes) w.string(note);
  w.end_array();
  w.end_object();
}

// An excluded item has no method or bytes to show; it gives the reason it was left out in `why`,
// next to the same risk and reasons an action has.
void write_excluded(core::JsonWriter& w, const PreviewExcluded& item) {
  w.begin_object();
  w.key("path").path(item.path);
  w.key("risk");
  core::write_json(w, item.assessment.risk);
  w.key("why").string(item.why);
  w.key("reasons");
  write_reasons(w, item.assessment.reasons);
  w.end_object();
}

// The size of the selection, the settings and the organisation may refuse before the scan is
// looked at and the job slot asked for.
ops::TextResult<void> allowed(AppState& state, std::size_t picks, plan::Disposal disposal) {
  // Exactly kMostPicked picks still pass; one more is refused.
  if (picks > kMostPicked) return std::string(kTooManyPicksText);
  TRY(state.settings_ok());
  if (disposal != plan::Disposal::delete_) return {};
  // Only an explicit false forbids. An unset value compares unequal to false, so it permits
  // deletion just as true does.
  const bool forbidden =
      state.managed.with([](const ops::Managed& m) { return m.allow_permanent_delete == std::optional<bool>(false); });
  if (forbidden) return std::string(kNoPermanentDeleteText);
  return {};
}

// All picks are resolved inside one access to the scan, so they are matched against the same
// output. The first pick that fails ends the call with its error, and no partial list of requests
// comes back.
ops::TextResult<std::vector<plan::Request>> resolve_all(AppState& state,
                                                        const std::vector<ops::selection::Selection>& selection,
                                                        plan::Disposal disposal) {
  return state.scan.with(
      [&](const std::optional<scan::ScanOutput>& output) -> ops::TextResult<std::vector<plan::Request>> {
        if (!output) return std::string(kScanFirstText);
        std::vector<plan::Request> requests;
        requests.reserve(selection.size());
        const ops::selection::Resolver resolver(*output);
        for (const auto& pick : selection) {
          auto target = TRY(resolver.resolve(pick));
          // The acknowledgement belongs to the single pick, while the disposal is the same for the
          // whole selection.
          requests.push_back(plan::Request{std::move(target), pick.acknowledge_review, disposal});
        }
        return requests;
      });
}

// A copy of the kept plan `base` as the revision starts from; none when it is not kept.
std::optional<plan::Plan> base_plan(AppState& state, std::optional<std::uint64_t> base) {
  // Unlike take_plan, which removes the plan in order to run it, this leaves the kept one in
  // place, so the earlier preview can still be executed or revised again.
  if (!base) return std::nullopt;
  return state.plans.with([&](const std::map<std::uint64_t, KeptPlan>& plans) -> std::optional<plan::Plan> {
    auto it = plans.find(*base);
    if (it == plans.end()) return std::nullopt;
    return it->second.plan;
  });
}

// What the planning on the blocking pool owns.
struct PlanningJob {
  plan::Verifier verifier;
  // None both when no base was asked for and when its id is no longer kept; run_planning then
  // plans from nothing instead of failing.
  std::optional<plan::Plan> base;
  std::vector<plan::Request> requests;
};

// Moves the requests out of the job, so a job can be planned only once.
plan::Plan run_planning(PlanningJob& job) {
  if (job.base) return plan::revise_plan(job.verifier, *job.base, std::move(job.requests));
  return plan::build_plan(job.verifier, std::move(job.requests));
}

}  // namespace preview_detail

using namespace preview_detail;

// Leaves plan_id for the caller to set, since the id exists only once the plan has been stored.
// Actions and exclusions keep the plan's order.
Preview preview_of(const plan::Plan& plan, plan::Disposal disposal, fs::path trash_dir) {
  Preview preview;
  preview.disposal = disposal;
  preview.total_bytes = plan.estimated_bytes();
  preview.trash_dir = std::move(trash_dir);
  for (const auto& action : plan.actions) {
    preview.actions.push_back(PreviewAction{action.target.path(), method_label(action.method), action.estimated_bytes,
                                            action.assessment, action.preview});
  }
  for (const auto& item : plan.excluded) {
    preview.excluded.push_back(PreviewExcluded{item.target.path(), item.assessment, item.reason});
  }
  return preview;
}

void write_json(core::JsonWriter& w, const Preview& preview) {
  w.begin_object();
  w.key("plan_id").unsigned_integer(preview.plan_id);
  w.key("disposal").string(plan::json_name(preview.disposal));
  w.key("actions").begin_array();
  for (const auto& action : preview.actions) write_action(w, action);
  w.end_array();
  w.key("excluded").begin_array();
  for (const auto& item : preview.excluded) write_excluded(w, item);
  w.end_array();
  w.key("total_bytes").unsigned_integer(preview.total_bytes);
  w.key("trash_dir").path(preview.trash_dir);
  w.end_object();
}

// Builds a new verifier from the latest scan on each call, for planning here and again when
// execute_plan prepares its job. Without a scan there is no scope to judge by, so it returns the
// scan-first text.
ops::TextResult<plan::Verifier> verifier(AppState& state) {
  const fs::path archives = state.data_dir / "archives";
  return state.scan.with([&](const std::optional<scan::ScanOutput>& output) -> ops::TextResult<plan::Verifier> {
    if (!output) return std::string(kScanFirstText);
    return plan::Verifier(state.context, output->scope, output->known_git_dirs)
        .with_protections(output->protections)
        .with_archive_dir(archives);
  });
}

// Everything that can refuse without planning comes first: limits and settings, then the picks,
// then the verifier. The job slot is asked for after that, so those early returns have nothing to
// release. The shared state is held in the frame across both waits.
runtime::Task<ops::TextResult<Preview>> preview_cleanup(shell::App& app,
                                                        std::vector<ops::selection::Selection> selection,
                                                        plan::Disposal disposal, std::optional<std::uint64_t> base) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("preview_cleanup");
  if (auto ok = allowed(*state, selection.size(), disposal); !ok) co_return std::move(ok).error();
  auto requests = resolve_all(*state, selection, disposal);
  if (!requests) co_return std::move(requests).error();
  auto judge = verifier(*state);
  if (!judge) co_return std::move(judge).error();
  // Shared, not moved in: the blocking pool's work must be copyable and the verifier is not.
  auto job = std::make_shared<PlanningJob>(
      PlanningJob{std::move(judge).value(), base_plan(*state, base), std::move(requests).value()});

  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  if (!slot) co_return std::move(slot).error();
  // The lambda holds its own share of the job, which keeps the verifier and requests alive while
  // the pool works on them.
  auto call = runtime::blocking([job] { return run_planning(*job); });
  auto planned = co_await std::move(call);
  // Ends the slot before the result is looked at, so a failed planning frees it as well. A return
  // placed between taking the slot and this line would leave it occupied.
  state->end();
  if (!planned) co_return std::move(planned).error();

  // The preview has to be built before the next line moves the plan into the kept ones.
  Preview preview = preview_of(*planned, disposal, plan::trash_dir(state->context));
  preview.plan_id = state->add_plan(std::move(planned).value());
  co_return preview;
}

// Erasing an id that is not there does nothing, so discarding twice, or after execute_plan has
// taken the plan out, is harmless.
void discard_preview(AppState& state, std::uint64_t plan_id) {
  state.plans.with([&](std::map<std::uint64_t, KeptPlan>& plans) { plans.erase(plan_id); });
}

// Ids handed out earlier stop working: executing one gives the expired-preview text, and using one
// as a base starts a fresh plan.
void discard_all_previews(AppState& state) {
  state.plans.with([](std::map<std::uint64_t, KeptPlan>& plans) { plans.clear(); });
}

}  // namespace quorvel::desktop::commands
