/*
 * Supplies the Linux build's fixed temporary folder, without consulting TMPDIR.
 */
#include "platform.h"

namespace quorvel::adapters::platform {

std::filesystem::path temp_folder() { return "/tmp"; }

}  // namespace quorvel::adapters::platform
