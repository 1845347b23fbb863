#pragma once
// How deeply a TOML text nests, measured on the text before any parser builds a tree from it.

#include <optional>
#include <string_view>

#include "quorvel/core/toml.h"

namespace quorvel::core::toml {

// How many tables and arrays a document may nest, however they are written: the tables of a
// header (an array of tables adds the array), the tables a dotted key makes, arrays and inline
// tables. A plain value nests nothing: `a.b.c = [1]` nests the tables a and b and one array,
// three levels, as `[a.b]` followed by `c = [1]` does.
inline constexpr int kMaxDepth = 128;

// Where the first table or array nested deeper than `kMaxDepth` begins; none when the whole
// text stays within.
// Reads strings, comments, headers, keys, arrays and inline tables by TOML's lexical rules and
// steps over what is not TOML, which the parser refuses afterwards. Linear in the text, with
// no recursion.
std::optional<Position> too_deep(std::string_view text);

}  // namespace quorvel::core::toml
