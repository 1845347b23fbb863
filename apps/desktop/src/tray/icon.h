#pragma once
// The tray icon's image the program carries.

#include <string_view>

namespace quorvel::desktop::tray {

// The 64 x 64 PNG bytes of the tray icon.
std::string_view icon_png();

}  // namespace quorvel::desktop::tray
