#pragma once
// Writing the program's texts to its streams.

#include <cstdio>
#include <string_view>

namespace quorvel::cli {

// Writes `text` to `stream` and flushes it, so texts on the two streams keep their order.
inline void write_out(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace quorvel::cli
