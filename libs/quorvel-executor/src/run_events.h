#pragma once
// Journal events of the action runners. They are best effort: a write that fails is dropped and
// the action goes on; an action without an operation id writes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::executor::run::detail {

inline void record(core::Store& store, const JournalEntry& entry, std::string_view step, const core::Json& detail) {
  if (const auto id = entry.operation_id()) (void)store.append_event(*id, step, detail);
}

// Where the journal steps of one action go: straight to the journal (best effort, as `record`),
// or kept in order, stamped with the time they happened, to be written later together with
// those of other actions. Nothing goes anywhere for an action without an operation id.
class StepSink {
 public:
  StepSink(core::Store& store, const JournalEntry& entry) : store_(&store), id_(entry.operation_id()) {}
  StepSink(std::vector<core::OperationStep>& kept, const JournalEntry& entry)
      : kept_(&kept), id_(entry.operation_id()) {}

  void event(std::string_view step, core::Json detail) {
    if (!id_) return;
    if (store_) {
      (void)store_->append_event(*id_, step, detail);
      return;
    }
    kept_->push_back(core::OperationStep{*id_, core::time::now_ms(), std::string(step), std::move(detail), {}, {}});
  }

  void status(core::OperationStatus status, std::optional<core::Json> result) {
    if (!id_) return;
    if (store_) {
      (void)store_->set_operation_status(*id_, status, result);
      return;
    }
    kept_->push_back(
        core::OperationStep{*id_, core::time::now_ms(), {}, core::Json(nullptr), status, std::move(result)});
  }

 private:
  core::Store* store_ = nullptr;
  std::vector<core::OperationStep>* kept_ = nullptr;
  std::optional<std::int64_t> id_;
};

// A path as a JSON string; one that is not valid UTF-8 is kept with replacement characters, so
// the event is still written.
inline core::Json path_value(const std::filesystem::path& p) {
  if (auto exact = core::path_json(p)) return std::move(*exact);
  return core::Json(core::text::lossy(p.native()));
}

}  // namespace quorvel::executor::run::detail
