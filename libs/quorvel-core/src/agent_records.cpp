/*
 * Gives a Confidence its JSON word, from one table for both output forms.
 */
#include "quorvel/core/agent_records.h"

#include <array>
#include <cassert>

namespace quorvel::core {

std::string_view json_name(Confidence confidence) {
  static constexpr std::array<std::string_view, 3> names = {"possible", "likely", "confirmed"};
  // The enumerator's value is the index, so the table must follow its order: 2 gives "confirmed".
  const auto i = static_cast<std::size_t>(confidence);
  assert(i < names.size());
  return names[i];
}

void write_json(JsonWriter& w, Confidence confidence) { w.string(json_name(confidence)); }

Json to_json(Confidence confidence) { return Json(json_name(confidence)); }

}  // namespace quorvel::core
