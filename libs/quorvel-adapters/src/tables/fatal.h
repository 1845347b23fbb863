#pragma once
// Stopping the program over a broken built-in table: the tables are part of the program, so a
// text that does not read is a defect, never bad input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvel::adapters::detail {

// Prints "<what>: <error>" on standard error and aborts.
[[noreturn]] inline void broken_table(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel::adapters::detail
