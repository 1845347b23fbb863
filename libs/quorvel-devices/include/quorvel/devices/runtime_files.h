#pragma once
// Reading the small outside files of the runtime readers: pin files, `pyvenv.cfg`, Volta's,
// Corepack's and mise's files. Links are followed (users link their dotfiles), but only a regular
// file of at most `kMaxBytes` is ever read, opened without blocking, so a FIFO or a device in a
// pin file's place answers at once instead of hanging the scan or filling memory.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::devices::runtimes::detail {

inline constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

struct FileText {
  std::optional<std::string> text;  // the whole file, valid UTF-8
  int os_error = 0;                 // when it could not be opened or read
  std::string reason;               // why it was not read: the system's text or our own

  bool not_found() const { return !text && os_error == ENOENT; }
};

FileText read_text(const std::filesystem::path& path);

// "<path>: <reason>".
std::string problem(const std::filesystem::path& path, const std::string& reason);

}  // namespace quorvel::devices::runtimes::detail
