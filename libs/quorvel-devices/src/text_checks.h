#pragma once
// Small checks on ASCII text the device and version readers share.

#include <string>
#include <string_view>

#include "quorvel/core/text.h"

namespace quorvel::devices::text_checks {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first line of `text` with its line end and trailing carriage returns dropped, trimmed.
inline std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return core::text::trim(line);
}

}  // namespace quorvel::devices::text_checks
