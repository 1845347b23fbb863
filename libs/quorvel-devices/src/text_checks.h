#pragma once
// Small checks on ASCII text the device and version readers share.

#include <string_view>

namespace quorvel::devices::text_checks {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace quorvel::devices::text_checks
