#include "json_fast_read.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

namespace quorvel::core::json_fast {

namespace {

namespace dom = simdjson::dom;

// Above this a text gets a parser of its own, freed with it: a thread's kept parser holds
// buffers the size of the largest text it read.
constexpr std::size_t kKeptParserLimit = 64 * 1024;

bool build(dom::element e, Json& out);

bool build_object(dom::object object, Json& out) {
  out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (dom::key_value_pair field : object) {
    auto [at, fresh] = members.try_emplace(std::string(field.key));
    if (!fresh || !build(field.value, at->second)) return false;
  }
  return true;
}

bool build_array(dom::array array, Json& out) {
  out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(array.size());
  for (dom::element item : array) {
    if (!build(item, items.emplace_back())) return false;
  }
  return true;
}

bool build(dom::element e, Json& out) {
  switch (e.type()) {
    case dom::element_type::OBJECT: return build_object(e.get_object().value_unsafe(), out);
    case dom::element_type::ARRAY: return build_array(e.get_array().value_unsafe(), out);
    case dom::element_type::STRING: out = std::string(e.get_string().value_unsafe()); return true;
    case dom::element_type::INT64: {
      // nlohmann keeps a whole number without a sign as unsigned.
      const std::int64_t n = e.get_int64().value_unsafe();
      if (n >= 0) out = static_cast<std::uint64_t>(n);
      else out = n;
      return true;
    }
    case dom::element_type::UINT64: out = e.get_uint64().value_unsafe(); return true;
    case dom::element_type::DOUBLE: out = e.get_double().value_unsafe(); return true;
    case dom::element_type::BOOL: out = e.get_bool().value_unsafe(); return true;
    case dom::element_type::NULL_VALUE: out = nullptr; return true;
  }
  return false;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` may hold the number -0 written as a whole number, which simdjson reads as the
// integer 0 and nlohmann keeps as a signed one. A "-0" inside a string may be taken for one
// too: that text only goes the slow way.
bool may_hold_minus_zero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const char after = at + 2 < text.size() ? text[at + 2] : ' ';
    const bool starts = before == '[' || before == ':' || before == ',' || space(before);
    const bool whole = after != '.' && after != 'e' && after != 'E' && (after < '0' || after > '9');
    if (starts && whole) return true;
  }
  return false;
}

bool read_with(dom::parser& parser, std::string_view text, Json& out) {
  dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
  return build(root, out);
}

}  // namespace

std::optional<Json> read(std::string_view text) {
  if (may_hold_minus_zero(text)) return std::nullopt;
  Json out;
  if (text.size() <= kKeptParserLimit) {
    thread_local dom::parser kept;
    if (!read_with(kept, text, out)) return std::nullopt;
  } else {
    dom::parser own;
    if (!read_with(own, text, out)) return std::nullopt;
  }
  return out;
}

}  // namespace quorvel::core::json_fast
