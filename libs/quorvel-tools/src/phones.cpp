/*
 * Accepts a device or app id of 1 to 200 ASCII letters, digits, dots, underscores, colons and
 * dashes, with no leading dash that could pass for an option.
 */
#include "quorvel/tools/phones.h"

namespace quorvel::tools::phones {

bool is_device_id(std::string_view text) {
  if (text.empty() || text.size() > 200 || text.front() == '-') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_identifier(std::string_view text) { return is_device_id(text); }

}  // namespace quorvel::tools::phones
