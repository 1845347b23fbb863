#pragma once
// Values that tools print, checked where they are read before any of them reaches a command line,
// and the command lines shown to the user in hints. A value that fails its check gives no command:
// one that began with "-" would be read as an option, and one that equals a word the command
// treats specially ("all", "booted", "unavailable") would name every simulator or image at once.

#include <string>
#include <string_view>

namespace quorvel::tools::values {

// Whether `text` is a word simctl, docker or ollama treats specially in place of one id.
bool is_special_word(std::string_view text);

// A UUID as simctl prints a simulator's udid or a runtime image's identifier: 36 bytes, "-" at
// the 9th, 14th, 19th and 24th, a hexadecimal digit at every other.
bool is_uuid(std::string_view text);

// An image id as docker prints it: "sha256:" and 64 lower-case hexadecimal digits.
bool is_docker_image_id(std::string_view text);

// A full container id as docker prints it: 64 lower-case hexadecimal digits.
bool is_docker_container_id(std::string_view text);

// A model name as ollama prints and accepts it: 1 to 350 bytes of ASCII letters, digits and
// "._-:/", each "/"-separated part beginning with a letter or a digit; never a special word.
bool is_ollama_model(std::string_view text);

// A toolchain name as rustup prints it: not empty, not beginning with "-", printable ASCII
// without spaces; never a special word.
bool is_toolchain(std::string_view text);

// `text` as one word of a POSIX shell command line: as it is when every byte is an ASCII letter,
// digit or one of "@%+=:,./_-" (and it is not empty), else in single quotes with each "'" as
// '\''. The line then runs as shown, whatever the value holds.
std::string shell_word(std::string_view text);

}  // namespace quorvel::tools::values
