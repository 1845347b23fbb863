#pragma once
// The one error type of the core operations. Each kind carries its facts and renders as one
// lower-case line without a final stop; these texts reach users unchanged.

#include <filesystem>
#include <string>

#include "quorvel/core/result.h"

namespace quorvel::core {

class Error {
 public:
  enum class Kind {
    io,
    not_absolute,
    outside_scope,
    spawn,
    cancelled,
    invalid_state,
    not_folder_name,
    sqlite,
    serialization,
  };

  // "I/O error at <path>: <system text> (os error N)"
  static Error io(std::filesystem::path path, int os_errno);
  // "path must be absolute: <path>"
  static Error not_absolute(std::filesystem::path path);
  // "path is outside the scan scope: <path>"
  static Error outside_scope(std::filesystem::path path);
  // "failed to start `<program>`: <system text> (os error N)"
  static Error spawn(std::string program, int os_errno);
  // "operation was cancelled"
  static Error cancelled();
  // "invalid state: <text>"
  static Error invalid_state(std::string text);
  // "not a single folder name: "<escaped name>""
  static Error not_folder_name(std::string name);
  // "state database error: <text>"; `code` is SQLite's result code, 0 where none applies.
  static Error sqlite(std::string text, int code = 0);
  // "serialization error: <text>"
  static Error serialization(std::string text);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  int os_error() const { return code_; }  // errno for io and spawn, SQLite's code for sqlite
  const std::string& text() const { return text_; }  // program, state text, name or library text
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::filesystem::path path_;
  std::string text_;
  int code_ = 0;
};

// The system's text for an error number, as shown inside messages: "No such file or directory (os error 2)".
std::string os_error_text(int os_errno);

template <class T>
using Result = quorvel::Result<T, Error>;

}  // namespace quorvel::core
