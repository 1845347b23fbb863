#pragma once

#include <string_view>

namespace quorvel::ops {

// The processor architecture this build runs on ("x86_64" or "aarch64"), fixed when compiling.
std::string_view architecture();

}  // namespace quorvel::ops
