#pragma once
// The change of a volume's free space between two readings.

#include <cstdint>

namespace quorvel::desktop::space {

// `after` minus `before` as a signed number, held at the signed 64-bit limits.
std::int64_t free_change(std::uint64_t after, std::uint64_t before);

}  // namespace quorvel::desktop::space
