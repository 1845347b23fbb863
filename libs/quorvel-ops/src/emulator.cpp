#include "quorvel/ops/emulator.h"

#include "quorvel/safety/devices/memory_file.h"

namespace quorvel::ops::emulator {

namespace fs = std::filesystem;

fs::path memory_path(const fs::path& data_folder) { return safety::devices::memory::file_in(data_folder); }

}  // namespace quorvel::ops::emulator
