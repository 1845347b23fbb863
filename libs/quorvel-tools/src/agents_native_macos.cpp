#include "agents_native.h"

namespace quorvel::tools::agents {

bool native_magic(const std::array<unsigned char, 4>& m) {
  using M = std::array<unsigned char, 4>;
  // A universal file for several processors, or a 64-bit Mach-O file in either byte order.
  return m == M{0xCA, 0xFE, 0xBA, 0xBE} || m == M{0xCF, 0xFA, 0xED, 0xFE} || m == M{0xFE, 0xED, 0xFA, 0xCF};
}

}  // namespace quorvel::tools::agents
