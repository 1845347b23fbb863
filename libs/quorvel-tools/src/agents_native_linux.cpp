#include "agents_native.h"

namespace quorvel::tools::agents {

bool native_magic(const std::array<unsigned char, 4>& m) {
  using M = std::array<unsigned char, 4>;
  // Mach-O files count everywhere, so a copied macOS binary is judged alike; here the native
  // format is ELF.
  return m == M{0xCA, 0xFE, 0xBA, 0xBE} || m == M{0xCF, 0xFA, 0xED, 0xFE} || m == M{0xFE, 0xED, 0xFA, 0xCF} ||
         m == M{0x7F, 'E', 'L', 'F'};
}

}  // namespace quorvel::tools::agents
