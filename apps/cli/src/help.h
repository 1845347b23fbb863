#pragma once
// The program's help text.

#include <string_view>

namespace quorvel::cli {

// The help, printed as stored: 43 lines, each ending with a line feed.
extern const std::string_view kHelp;

}  // namespace quorvel::cli
