#pragma once
// Apps on connected phones.

#include <string_view>

namespace quorvel::tools::phones {

// Whether `text` may stand as an app, bundle or package id on a command line: 1 to 200 bytes,
// each an ASCII letter or digit, "-", ".", ":" or "_", the first not "-".
bool is_identifier(std::string_view text);

// Whether `text` may stand as a device id or serial: the byte rules of `is_identifier`.
bool is_device_id(std::string_view text);

}  // namespace quorvel::tools::phones
