#pragma once
// Where the remembered-devices file lies in a data folder. Both programs and the emulator reader
// take the path from here, so there is one place that names it.

#include <filesystem>

namespace quorvel::devices::memory {

// The remembered-devices file of the data folder `data_folder`: "devices.json" in it.
inline std::filesystem::path file_in(const std::filesystem::path& data_folder) {
  return data_folder / "devices.json";
}

}  // namespace quorvel::devices::memory
