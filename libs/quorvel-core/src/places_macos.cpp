// The macOS table of places: every place stays where it is named.

#include "quorvel/core/places.h"

namespace quorvel::core::places {

std::string_view platform() { return "macos"; }

std::optional<std::string> pattern(std::string_view mac) { return std::string(mac); }

}  // namespace quorvel::core::places
