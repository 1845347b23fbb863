/*
 * Decides whether a text has the exact form of an id, model or toolchain name that a command may
 * be given, and quotes words for a shell. The checks are pure functions of their text and accept
 * by listing what is allowed, so an unexpected character means false. The name checks also refuse
 * the words that stand for many things at once.
 */
#include "quorvel/tools/values.h"

#include <algorithm>

namespace quorvel::tools::values {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_bare_shell_byte(char c) {
  return is_alnum(c) || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

bool is_special_word(std::string_view text) { return text == "all" || text == "booted" || text == "unavailable"; }

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_docker_container_id(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

// The prefix and then the same 64 lower-case digits as a container id; bare digits without the
// prefix are refused.
bool is_docker_image_id(std::string_view text) {
  constexpr std::string_view kAlgorithm = "sha256:";
  return text.starts_with(kAlgorithm) && is_docker_container_id(text.substr(kAlgorithm.size()));
}

bool is_ollama_model(std::string_view text) {
  if (text.empty() || text.size() > 350 || is_special_word(text)) return false;
  // True at the start and after each slash, where only a letter or digit may follow. This refuses
  // "-x", "a//b" and "a/.b", and the final test refuses "a/".
  bool part_start = true;
  for (char c : text) {
    const bool ok = is_alnum(c) || c == '.' || c == '_' || c == '-' || c == ':' || c == '/';
    if (!ok || (part_start && !is_alnum(c))) return false;
    part_start = c == '/';
  }
  return !part_start;
}

bool is_toolchain(std::string_view text) {
  if (text.empty() || text.front() == '-' || is_special_word(text)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Inside single quotes only the quote itself is special, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty text becomes '' so that it
// still counts as a word.
std::string shell_word(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_bare_shell_byte)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace quorvel::tools::values
