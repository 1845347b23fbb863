#pragma once
// The journal's operations as read back, and the two steps that turn a result row into one.

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/core/error.h"
#include "quorvel/core/model.h"

namespace quorvel::core {

namespace sqlite {
class Statement;
}

// One journalled operation, one row of `operations`.
struct OperationRecord {
  std::int64_t id = 0;
  OperationKind kind{};
  OperationStatus status{};
  std::string plan_json;                   // as stored, not parsed
  std::optional<std::string> result_json;  // none while no result is stored
  std::int64_t created_at = 0;             // ms
  std::int64_t updated_at = 0;             // ms, the last status change
  std::optional<std::int64_t> batch_id;
  bool operator==(const OperationRecord&) const = default;
};

namespace state {

// The columns every operation query reads, in this order.
inline constexpr const char* kOperationColumns =
    "SELECT id, kind, status, plan_json, result_json, created_at, updated_at, batch_id\n";

// An operation row before its kind and status are parsed.
struct RawOperation {
  std::int64_t id = 0;
  std::string kind;
  std::string status;
  std::string plan_json;
  std::optional<std::string> result_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> batch_id;
};

// Reads columns 0 to 7 of the current row. A value of another type, or NULL where a value is
// required, fails with `Error::sqlite`.
Result<RawOperation> raw_operation(const sqlite::Statement& row);

// Parses kind and status as the JSON names of `OperationKind` and `OperationStatus`; a name
// that is neither fails with the serialization error. Plan and result texts pass unchanged.
Result<OperationRecord> operation_from_raw(RawOperation raw);

// The text a kind or status is stored as: its JSON name, without quotes ("partially_failed").
Result<std::string> to_text(OperationKind kind);
Result<std::string> to_text(OperationStatus status);

}  // namespace state
}  // namespace quorvel::core
