#pragma once
// The quick way through parse_strict: a text simdjson reads, made into the value nlohmann's
// reader would make of it.

#include <optional>
#include <string_view>

#include "quorvel/core/json.h"

namespace quorvel::core::json_fast {

// The value of `text` when simdjson reads it, with no key twice in one object and nothing
// whose type or value nlohmann's reader could make otherwise; none in every other case (a
// text that does not read, a duplicate key, a document nested past simdjson's depth, a
// number simdjson can't hold...), for nlohmann's reader to judge and to name the fault.
std::optional<Json> read(std::string_view text);

}  // namespace quorvel::core::json_fast
