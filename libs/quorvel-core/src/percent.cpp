/*
 * Percent-encodes a byte string in one pass: unreserved characters and the bytes listed in `keep`
 * pass through, and the rest become `%XX`.
 */
#include "quorvel/core/percent.h"

namespace quorvel::core {

std::string percent_encoded(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    // Unsigned, since a negative char would index `kHex` out of range below.
    const auto c = static_cast<unsigned char>(byte);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || keep.find(byte) != std::string_view::npos) {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace quorvel::core
