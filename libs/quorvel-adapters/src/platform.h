#pragma once
// What differs between the platforms the adapters run on; one source per platform, chosen by
// the build.

#include <filesystem>

namespace quorvel::adapters::platform {

// The system's temporary folder as agents name it: "/private/tmp" on macOS (where /tmp points),
// "/tmp" on Linux.
std::filesystem::path temp_folder();

}  // namespace quorvel::adapters::platform
