// What follows every clean-up path: one log event per outcome and the free-space checks.
#include <limits>
#include <unordered_map>
#include <utility>

#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/ops/applog.h"

namespace quorvel::desktop::commands {
namespace aftermath_detail {

namespace run = executor::run;

std::uint64_t add_held(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The estimated bytes of the journalled plan record `plan_json`; 0 when it is not JSON or holds
// no non-negative integer there.
std::uint64_t estimated_bytes_of(const std::string& plan_json) {
  auto plan = core::parse_strict(plan_json);
  if (!plan || !plan->is_object()) return 0;
  auto it = plan->find("estimated_bytes");
  if (it == plan->end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto signed_value = it->get<std::int64_t>();
  return signed_value < 0 ? 0 : static_cast<std::uint64_t>(signed_value);
}

// The estimated bytes the journal kept with operation `id`; 0 when it can't be read.
std::uint64_t estimated_bytes(core::Store& store, std::int64_t id) {
  auto record = store.operation(id);
  if (!record || !*record) return 0;
  return estimated_bytes_of((*record)->plan_json);
}

// The operations of the clean-up's batch are read in one query, not one a moved item: a clean-up
// of thousands would otherwise hold the store for as many reads before its reply. An operation
// the batch does not hold is read on its own.
std::uint64_t trashed_bytes(core::Store& store, std::optional<std::int64_t> batch,
                            const std::vector<run::ActionOutcome>& outcomes) {
  std::unordered_map<std::int64_t, std::string> plans;
  if (batch) {
    if (auto records = store.batch_operations(*batch)) {
      for (auto& r : *records) plans.emplace(r.id, std::move(r.plan_json));
    }
  }
  std::uint64_t bytes = 0;
  for (const auto& o : outcomes) {
    if (!o.trashed_to || !o.operation_id) continue;
    const auto found = plans.find(*o.operation_id);
    bytes = add_held(bytes, found != plans.end() ? estimated_bytes_of(found->second) : estimated_bytes(store, *o.operation_id));
  }
  return bytes;
}

bool succeeded(const run::ActionOutcome& o) { return o.status == core::OperationStatus::succeeded; }

}  // namespace aftermath_detail

using namespace aftermath_detail;

void log_outcomes(std::string_view event, const std::vector<run::ActionOutcome>& outcomes) {
  for (const auto& outcome : outcomes) {
    core::Json fields = core::Json::object();
    fields["operation"] = std::string(core::json_name(outcome.operation));
    fields["status"] = std::string(core::json_name(outcome.status));
    fields["target"] = core::text::display(outcome.target);
    fields["message"] = core::text::lossy(outcome.message);
    fields["freed_bytes"] = outcome.freed_bytes;
    ops::applog::event(event, fields);
  }
}

void check_space(shell::App& app, std::optional<std::int64_t> batch, const std::vector<run::ActionOutcome>& outcomes,
                 std::optional<std::uint64_t> free_before, const std::filesystem::path& home, space::Seams seams) {
  std::uint64_t deleted = 0;
  std::uint64_t moved = 0;
  for (const auto& o : outcomes) {
    if (!succeeded(o)) continue;
    if (o.trashed_to) ++moved;
    else deleted = add_held(deleted, o.freed_bytes);
  }
  if (deleted == 0 && moved == 0) return;
  std::shared_ptr<AppState> state = app.state();
  if (!state) return;
  const std::uint64_t trashed = state->store.with([&](core::Store& store) { return trashed_bytes(store, batch, outcomes); });

  space::CheckJob job{batch, deleted, trashed, free_before, home};
  auto with_store = [state](const space::StoreStep& step) { state->store.with([&](core::Store& s) { step(s); }); };
  // The checks wait out half a minute: the program may have quit by then.
  auto to = app.event_line();
  auto send = [to](const core::SpaceCheck& check) {
    core::JsonWriter w;
    core::write_json(w, check);
    if (auto text = std::move(w).finish()) to->emit("space-check", std::move(text).value());
  };
  space::start_check_pair(std::move(job), std::move(with_store), std::move(send), std::move(seams));
}

}  // namespace quorvel::desktop::commands
