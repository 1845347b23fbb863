#pragma once
// The magic numbers that mark a native executable of the platform this program runs on.

#include <array>

namespace quorvel::tools::agents {

// Whether the first four bytes of a file mark a native executable here.
bool native_magic(const std::array<unsigned char, 4>& magic);

}  // namespace quorvel::tools::agents
