#pragma once
// The program's version, the one text every place that prints it uses.

#include <string_view>

namespace quorvel::cli {

inline constexpr std::string_view kVersion = "0.9.0";

}  // namespace quorvel::cli
