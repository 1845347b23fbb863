#include "toml_depth.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::core::toml {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One pass over the text keeping the levels of the arrays and inline tables still open. Every
// step moves forward by at least one byte, so the pass ends on any input.
class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : s_(text) {}

  std::optional<Position> run() {
    while (i_ < s_.size() && !deep_) {
      if (open_.empty()) statement();
      else if (open_.back().kind == Kind::array) array_item();
      else inline_table_item();
    }
    return deep_;
  }

 private:
  enum class Kind : std::uint8_t { array, inline_table };
  struct Open {
    Kind kind;
    int level;
  };

  std::string_view s_;
  std::size_t i_ = 0;
  int base_ = 0;  // the level of the table the last header opened
  std::vector<Open> open_;
  std::optional<Position> deep_;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool at(std::string_view word) const { return i_ < s_.size() && s_.substr(i_).starts_with(word); }

  void check(int level, std::size_t from) {
    if (level > kMaxDepth && !deep_) deep_ = position_of(from);
  }

  Position position_of(std::size_t offset) const {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < offset; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return Position{line, static_cast<std::uint32_t>(offset - line_start + 1)};
  }

  void skip_spaces() {
    while (at(' ') || at('\t')) ++i_;
  }

  // Spaces, line ends and comments: what may stand between statements and array items.
  void skip_blank() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++i_;
      else if (c == '#') skip_line();
      else break;
    }
  }

  void skip_line() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // A string of any of the four kinds, from its opening quote; an unclosed one ends at the line
  // end (single-line) or the text's end (multi-line).
  void skip_string() {
    const char quote = s_[i_];
    const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    const bool escapes = quote == '"';
    if (at(triple)) {
      i_ += 3;
      while (i_ < s_.size() && !at(triple)) i_ += escapes && s_[i_] == '\\' ? 2 : 1;
      if (i_ >= s_.size()) return end_at_text_end();
      i_ += 3;
      // Up to two quotes right before the closing three belong to the content.
      for (int extra = 0; extra < 2 && at(quote); ++extra) ++i_;
      return;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') i_ += escapes && s_[i_] == '\\' ? 2 : 1;
    if (at(quote)) ++i_;
    if (i_ > s_.size()) end_at_text_end();
  }

  // An escape may have stepped past the last byte.
  void end_at_text_end() { i_ = s_.size(); }

  // A dotted key from here: the number of its parts, 0 when no key stands here.
  int key() {
    int parts = 0;
    while (true) {
      skip_spaces();
      if (at('"') || at('\'')) {
        skip_string();
      } else if (i_ < s_.size() && is_bare_key_char(s_[i_])) {
        while (i_ < s_.size() && is_bare_key_char(s_[i_])) ++i_;
      } else {
        return parts;
      }
      ++parts;
      skip_spaces();
      if (!at('.')) return parts;
      ++i_;
    }
  }

  // A line at the top level: a table header, or a key and its value.
  void statement() {
    skip_blank();
    if (i_ >= s_.size()) return;
    if (at('[')) header();
    else key_value(base_);
  }

  void header() {
    const std::size_t from = i_;
    const bool array_of_tables = at("[[");
    i_ += array_of_tables ? 2 : 1;
    base_ = key() + (array_of_tables ? 1 : 0);
    check(base_, from);
    // Nothing but the closing brackets and a comment may follow on the header's line.
    skip_line();
  }

  // `key = value` inside a table at `level`.
  void key_value(int level) {
    const std::size_t from = i_;
    const int parts = key();
    if (parts == 0) {
      ++i_;  // not TOML: the parser names it
      return;
    }
    // Every part but the last names a table; the last names the value.
    check(level + parts - 1, from);
    skip_spaces();
    if (!at('=')) return;
    ++i_;
    value(level + parts);
  }

  void value(int level) {
    skip_spaces();
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '[' || c == '{') {
      check(level, i_);
      open_.push_back({c == '[' ? Kind::array : Kind::inline_table, level});
      ++i_;
    } else if (c == '"' || c == '\'') {
      skip_string();
    } else {
      const std::size_t from = i_;
      while (i_ < s_.size() && std::string_view(" \t\r\n,]}#[{\"'").find(s_[i_]) == std::string_view::npos) ++i_;
      if (i_ == from && c != '\n' && c != '#') ++i_;
    }
  }

  void array_item() {
    skip_blank();
    if (i_ >= s_.size()) return;
    if (at(']')) {
      open_.pop_back();
      ++i_;
    } else if (at(',')) {
      ++i_;
    } else {
      value(open_.back().level + 1);
    }
  }

  void inline_table_item() {
    skip_blank();
    if (i_ >= s_.size()) return;
    if (at('}')) {
      open_.pop_back();
      ++i_;
    } else if (at(',')) {
      ++i_;
    } else {
      key_value(open_.back().level);
    }
  }
};

}  // namespace

std::optional<Position> too_deep(std::string_view text) { return DepthScan(text).run(); }

}  // namespace quorvel::core::toml
