#pragma once
// How deeply a TOML text nests, measured on the text before any parser builds a tree from it.

#include <optional>
#include <string_view>

#include "quorvel/core/toml.h"

namespace quorvel::core::toml {

// The deepest level a document may reach. A value's level counts the parts of its table header
// (one more for an array of tables), the parts of its dotted key and the arrays and inline
// tables around it: `a.b = [1]` puts the 1 at level 3.
inline constexpr int kMaxDepth = 128;

// Where the first value deeper than `kMaxDepth` begins; none when the whole text stays within.
// Reads strings, comments, headers, keys, arrays and inline tables by TOML's lexical rules and
// steps over what is not TOML, which the parser refuses afterwards. Linear in the text, with
// no recursion.
std::optional<Position> too_deep(std::string_view text);

}  // namespace quorvel::core::toml
