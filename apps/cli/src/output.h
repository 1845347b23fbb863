#pragma once
// Writing the program's texts to its streams.

#include <cstdio>
#include <string_view>

namespace quorvel::cli {

// Puts /dev/null on each standard descriptor that is closed, so that no file the program opens
// later takes its number and receives what was meant for that stream, and remembers that
// standard output was closed, so that writing a result there still fails. Called once, first.
void hold_standard_descriptors();

// Writes `text` to `stream` and flushes it, so texts on the two streams keep their order.
// False when it was not written whole (a full disk, a closed stream).
bool write_out(std::FILE* stream, std::string_view text);

// Writes a command's result to standard output. When it can't be written whole, says so on
// standard error ("quorvel: could not write the output: " and the reason) and returns false:
// the command then ends with status 1 rather than passing an empty result as done.
bool write_result(std::string_view text);

}  // namespace quorvel::cli
