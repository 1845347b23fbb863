/*
 * Builds errors and words them for people. Each factory sets a kind and stores just the details it
 * is given, in path, text and code fields that the kinds share; message() later picks the wording
 * by kind and reads those fields back. A new kind therefore needs both a factory that fills the
 * fields and a case in message() that reads the same ones.
 */
#include "quorvel/core/error.h"

#include <cstring>

#include "quorvel/core/text.h"

namespace quorvel::core {

std::string os_error_text(int os_errno) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* s = strerror_r(os_errno, buf, sizeof buf);
  // The number stays recognisable whatever the wording: on Linux, 2 reads "No such file or
  // directory (os error 2)".
  return std::string(s) + " (os error " + std::to_string(os_errno) + ")";
}

Error Error::io(std::filesystem::path path, int os_errno) {
  Error e(Kind::io);
  e.path_ = std::move(path);
  e.code_ = os_errno;
  return e;
}

Error Error::not_absolute(std::filesystem::path path) {
  Error e(Kind::not_absolute);
  e.path_ = std::move(path);
  return e;
}

Error Error::outside_scope(std::filesystem::path path) {
  Error e(Kind::outside_scope);
  e.path_ = std::move(path);
  return e;
}

Error Error::spawn(std::string program, int os_errno) {
  Error e(Kind::spawn);
  e.text_ = std::move(program);
  e.code_ = os_errno;
  return e;
}

Error Error::cancelled() { return Error(Kind::cancelled); }

Error Error::invalid_state(std::string text) {
  Error e(Kind::invalid_state);
  e.text_ = std::move(text);
  return e;
}

Error Error::not_folder_name(std::string name) {
  Error e(Kind::not_folder_name);
  e.text_ = std::move(name);
  return e;
}

// The code is kept in the error but message() leaves it out, so the text must explain the failure
// alone.
Error Error::sqlite(std::string text, int code) {
  Error e(Kind::sqlite);
  e.text_ = std::move(text);
  e.code_ = code;
  return e;
}

Error Error::serialization(std::string text) {
  Error e(Kind::serialization);
  e.text_ = std::move(text);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::io:
      return "I/O error at " + text::display(path_) + ": " + os_error_text(code_);
    case Kind::not_absolute:
      return "path must be absolute: " + text::display(path_);
    case Kind::outside_scope:
      return "path is outside the scan scope: " + text::display(path_);
    case Kind::spawn:
      return "failed to start `" + text_ + "`: " + os_error_text(code_);
    case Kind::cancelled:
      return "operation was cancelled";
    case Kind::invalid_state:
      return "invalid state: " + text_;
    case Kind::not_folder_name:
      return "not a single folder name: " + text::quoted(text_);
    case Kind::sqlite:
      return "state database error: " + text_;
    case Kind::serialization:
      return "serialization error: " + text_;
  }
  // Reached only when kind_ matches none of the cases, since each one returns; the message is then
  // empty.
  return {};
}

}  // namespace quorvel::core
