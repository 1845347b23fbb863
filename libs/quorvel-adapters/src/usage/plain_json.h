#pragma once
// A quick reading of the `FileUsage` JSON form for the common case: text shaped as `to_json`
// writes it. The strict reader stays the judge of everything else.

#include <optional>
#include <string_view>

#include "quorvel/adapters/usage.h"

namespace quorvel::adapters::usage::detail {

// The `FileUsage` of `text` when every object in it holds only its record's own keys, each
// once, with values of their own kind, and the text is valid JSON with nothing after it.
// None for any other text, valid or not (an unknown key, a counter written "-0", a repeated
// key, nesting past the parser's depth...): the caller then asks the strict reader, whose
// verdict and error texts stand. Whatever this accepts, the strict reader reads as the same
// value.
std::optional<FileUsage> read_plain_file_usage(std::string_view text);

}  // namespace quorvel::adapters::usage::detail
