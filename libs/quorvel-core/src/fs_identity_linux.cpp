#include "quorvel/core/fs_identity.h"

namespace quorvel::core {

std::optional<std::uint64_t> private_size(const std::filesystem::path&) { return std::nullopt; }

}  // namespace quorvel::core
