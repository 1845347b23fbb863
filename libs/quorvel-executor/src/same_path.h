#pragma once
// Whether two paths name the same place component by component (a final "/" changes nothing).

#include <filesystem>

#include "quorvel/core/path.h"

namespace quorvel::executor {

inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return core::path::components(a) == core::path::components(b);
}

}  // namespace quorvel::executor
