#include "quorvel/core/json.h"

#include <charconv>
#include <cstring>
#include <set>
#include <vector>

#include "json_fast_read.h"
#include "quorvel/core/text.h"

namespace quorvel::core {

namespace {

struct DuplicateKey {
  std::string key;
};

// nlohmann's reader, with every object's keys checked as they are read. The library's reader
// with a callback looks through the enclosing array again at the end of each object, so a list
// of 10,000 objects took seconds; this one reads in one pass.
class StrictReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit StrictReader(Json& result) : json_sax_dom_parser(result, true) {}

  bool start_object(std::size_t size) {
    open_.emplace_back();
    return json_sax_dom_parser::start_object(size);
  }
  bool key(Json::string_t& name) {
    if (!open_.back().insert(name).second) throw DuplicateKey{name};
    return json_sax_dom_parser::key(name);
  }
  bool end_object() {
    open_.pop_back();
    return json_sax_dom_parser::end_object();
  }

 private:
  std::vector<std::set<std::string, std::less<>>> open_;
};

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is `b` (non-zero when one is), the usual word-at-a-time
// test; `below` the same for a byte under `n` (at most 0x80).
constexpr std::uint64_t has_byte(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}
constexpr std::uint64_t below(std::uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighs; }

bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Whether `t` is printable ASCII with nothing to escape: quoted as it is, and valid UTF-8.
// Eight bytes at a time, as texts and paths are most of what a reply holds.
bool plain_text(std::string_view t) {
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    // Bytes from 0x80 up have their high bit set.
    if ((w & kHighs) || below(w, 0x20) || has_byte(w, 0x7f) || has_byte(w, '"') || has_byte(w, '\\')) return false;
  }
  for (; i < t.size(); ++i) {
    if (!plain_byte(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Appends `t` quoted to `out`, with `after` (0 for none) behind it; `plain` is `plain_text(t)`.
void append_quoted(std::string& out, std::string_view t, bool plain, char after = 0) {
  if (!plain) {
    out += json_quote(t);
    if (after) out += after;
    return;
  }
  // One growth check and one copy rather than one per piece.
  const std::size_t at = out.size();
  out.append(t.size() + 2 + (after ? 1 : 0), '"');
  std::memcpy(out.data() + at + 1, t.data(), t.size());
  if (after) out.back() = after;
}

}  // namespace

std::string json_quote(std::string_view t) {
  // Most keys and texts are plain ASCII with nothing to escape: quoted as they are.
  if (plain_text(t)) {
    std::string out;
    out.reserve(t.size() + 2);
    append_quoted(out, t, true);
    return out;
  }
  // nlohmann's dump escapes exactly as the JSON grammar asks; reuse it for a single string.
  return Json(std::string(t)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  if (failure_) return *this;
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  if (failure_) return *this;
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  if (failure_) return *this;
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  if (failure_) return *this;
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (failure_) return *this;
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  append_quoted(out_, name, plain_text(name), ':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view t) {
  if (failure_) return *this;
  const bool plain = plain_text(t);
  if (!plain && !text::is_valid_utf8(t)) {
    fail(std::string(kInvalidUtf8Text));
    return *this;
  }
  before_value();
  append_quoted(out_, t, plain);
  return *this;
}

JsonWriter& JsonWriter::path(const std::filesystem::path& p) {
  if (failure_) return *this;
  const bool plain = plain_text(p.native());
  if (!plain && !text::is_valid_utf8(p.native())) {
    fail(std::string(kInvalidUtf8Path));
    return *this;
  }
  before_value();
  append_quoted(out_, p.native(), plain);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t n) {
  if (failure_) return *this;
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t n) {
  if (failure_) return *this;
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  if (failure_) return *this;
  before_value();
  if (b) out_.append("true", 4);
  else out_.append("false", 5);
  return *this;
}

JsonWriter& JsonWriter::null() {
  if (failure_) return *this;
  before_value();
  out_.append("null", 4);
  return *this;
}

JsonWriter& JsonWriter::number(double d) {
  if (failure_) return *this;
  before_value();
  out_ += Json(d).dump();
  return *this;
}

JsonWriter& JsonWriter::value(const Json& v) {
  if (failure_) return *this;
  auto t = to_text(v);
  if (!t) {
    fail(t.error().text());
    return *this;
  }
  before_value();
  out_ += *t;
  return *this;
}

void JsonWriter::fail(std::string message) {
  if (!failure_) failure_ = std::move(message);
}

Result<std::string> JsonWriter::finish() && {
  if (failure_) return Error::serialization(*failure_);
  return std::move(out_);
}

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<Json> path_json(const std::filesystem::path& p) {
  if (!text::is_valid_utf8(p.native())) return Error::serialization(std::string(kInvalidUtf8Path));
  return Json(p.native());
}

static Result<std::string> dump(const Json& v, int indent) {
  try {
    return v.dump(indent);
  } catch (const Json::exception& e) {
    // nlohmann refuses strings that are not valid UTF-8 (type error 316).
    if (e.id == 316) return Error::serialization(std::string(kInvalidUtf8Text));
    return Error::serialization(e.what());
  }
}

Result<std::string> to_text(const Json& v) { return dump(v, -1); }

Result<std::string> to_pretty_text(const Json& v) { return dump(v, 2); }

Result<Json> parse_strict(std::string_view text) {
  // Most texts read with simdjson, several times faster; nlohmann's reader judges the rest and
  // names what is wrong with them.
  if (auto quick = json_fast::read(text)) return std::move(*quick);
  Json result;
  StrictReader reader(result);
  try {
    // Errors throw as they do from `Json::parse`, with the same texts.
    Json::sax_parse(text.begin(), text.end(), &reader);
    return result;
  } catch (const DuplicateKey& d) {
    return Error::serialization("duplicate key " + json_quote(text::lossy(d.key)));
  } catch (const Json::exception& e) {
    return Error::serialization(e.what());
  }
}

}  // namespace quorvel::core
