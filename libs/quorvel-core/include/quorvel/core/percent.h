#pragma once
// Percent-encoding of bytes for URIs and the files that store them (file: and mailto: addresses,
// the Trash's `Path=` key).

#include <string>
#include <string_view>

namespace quorvel::core {

// `bytes` with every byte written as %XX (upper-case hex) except the unreserved characters
// (letters, digits, "-._~") and those in `keep`.
std::string percent_encoded(std::string_view bytes, std::string_view keep = {});

}  // namespace quorvel::core
