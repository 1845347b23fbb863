#pragma once
// The program's own texts: one row per language, in the order of `texts::languages`, one column
// per text key.

#include <string_view>

#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::texts {

extern const std::string_view table[17][key_count];

}  // namespace quorvel::desktop::texts
