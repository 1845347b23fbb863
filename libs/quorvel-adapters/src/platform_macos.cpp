/*
 * Supplies the macOS build's fixed temporary folder, without consulting TMPDIR.
 */
#include "platform.h"

namespace quorvel::adapters::platform {

std::filesystem::path temp_folder() { return "/private/tmp"; }

}  // namespace quorvel::adapters::platform
