#pragma once
// The TOML layer: a document read into a plain value tree, and one strict record reader that
// every TOML record of the system goes through (the embedded agent tables, the per-project
// rules file).
//
// Reading is strict. A record is a TOML table with a fixed list of keys: a key the record does
// not list is refused, naming it and listing the record's keys in their order; a required key
// that is absent fails the record, naming it; a value of the wrong type is refused, naming the
// key or the record. A TOML integer is accepted where a number is expected. A bare TOML date or
// time is never taken as text, and one text is never taken as a list of one.
//
// Every refusal is the serialization error (`Error::serialization`) whose text starts with its
// category: "TOML syntax error", "invalid type", "unknown field", "missing field" or "unknown
// variant", and ends with the line of the value concerned.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/error.h"

namespace quorvel::core::toml {

// Where a value or key begins in the text (1-based); 0 when unknown.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// One TOML value. Dates and times keep their text as written; they are only ever refused.
class Value {
 public:
  enum class Type : std::uint8_t { string, integer, floating, boolean, date, time, date_time, array, table };

  Type type = Type::table;
  std::string text;        // a string, or a date or time as written
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> table;  // in the order of the text
  Position position;

  bool is_table() const { return type == Type::table; }
  // How a refusal names this value: "string \"x\"", "integer `7`", "date `2026-10-07`",
  // "sequence", "map"...
  std::string describe() const;
};

// Parses `text` as one TOML document and gives its top-level table. A syntax error (a key given
// twice included) is refused with "TOML syntax error: <library text> at line N column M".
Result<Value> parse(std::string_view text);

// Values of the common types. `what` names the key in the refusal ("`input`").
Result<std::string> read_text(const Value& value, std::string_view what);
Result<double> read_number(const Value& value, std::string_view what);  // float or integer
Result<std::int64_t> read_integer(const Value& value, std::string_view what);
Result<bool> read_boolean(const Value& value, std::string_view what);
Result<std::vector<std::string>> read_texts(const Value& value, std::string_view what);

// The value `name` of `names` (in their order); else "unknown variant `x`, expected one of `a`,
// `b`". A value that is not a string is an invalid type.
Result<std::size_t> read_variant(const Value& value, std::string_view what, std::span<const std::string_view> names);

// Whether a record's key must be present.
enum class Presence : std::uint8_t {
  required,  // absent: "missing field `key`"
  optional,  // absent: the field keeps what it held (none, or a default)
};

// One key of a record: its name, its presence and what reads its value.
struct Key {
  std::string_view name;
  Presence presence = Presence::optional;
  std::function<Result<void>(const Value&)> read;
};

// Reads `value` as the record `record` whose keys are `keys`, in the record's declared order:
// 1. a value that is not a table: "invalid type: <kind>, expected struct <record>";
// 2. each key of the table in the text's order: one not listed is "unknown field `k`, expected
//    one of `a`, `b`, ..."; otherwise its value goes to the key's `read`, whose failure ends
//    the reading;
// 3. then each required key that was absent, in declared order: "missing field `k`".
Result<void> read_record(const Value& value, std::string_view record, std::span<const Key> keys);
inline Result<void> read_record(const Value& value, std::string_view record, std::initializer_list<Key> keys) {
  return read_record(value, record, std::span<const Key>(keys.begin(), keys.size()));
}

// Reads a table whose keys are any text: each entry, in the text's order, goes to `read` with
// its key. A value that is not a table: "invalid type: <kind>, expected a map for <what>".
Result<void> read_map(const Value& value, std::string_view what,
                      const std::function<Result<void>(const std::string&, const Value&)>& read);

// Reads an array of records (an array of tables, or of inline tables): each element goes to
// `read` in order. Anything else, one table included: "invalid type: map, expected a sequence
// for `key`".
Result<void> read_array(const Value& value, std::string_view what, const std::function<Result<void>(const Value&)>& read);

// Keys that store their value in a field. `required`/`optional` say whether the key must be
// present; an optional key leaves the field as it was when absent (its none or its default).
Key text_key(std::string_view name, Presence presence, std::string& out);
Key text_key(std::string_view name, std::optional<std::string>& out);
Key texts_key(std::string_view name, Presence presence, std::vector<std::string>& out);
Key number_key(std::string_view name, Presence presence, double& out);
Key number_key(std::string_view name, std::optional<double>& out);
Key boolean_key(std::string_view name, Presence presence, bool& out);
Key integer_key(std::string_view name, Presence presence, std::int64_t& out);

// A key whose value is a nested record read by `read` (a function of the value giving a
// `Result<T>`).
template <class T, class Read>
Key record_key(std::string_view name, Presence presence, T& out, Read read) {
  return Key{name, presence, [&out, read](const Value& v) -> Result<void> {
               auto r = read(v);
               if (!r) return std::move(r).error();
               out = std::move(r).value();
               return {};
             }};
}
template <class T, class Read>
Key record_key(std::string_view name, std::optional<T>& out, Read read) {
  return Key{name, Presence::optional, [&out, read](const Value& v) -> Result<void> {
               auto r = read(v);
               if (!r) return std::move(r).error();
               out = std::move(r).value();
               return {};
             }};
}

// A key whose value is an array of records, each read by `read`.
template <class T, class Read>
Key records_key(std::string_view name, Presence presence, std::vector<T>& out, Read read) {
  return Key{name, presence, [name, &out, read](const Value& v) -> Result<void> {
               std::vector<T> items;
               auto done = read_array(v, name, [&](const Value& item) -> Result<void> {
                 auto r = read(item);
                 if (!r) return std::move(r).error();
                 items.push_back(std::move(r).value());
                 return {};
               });
               if (!done) return done;
               out = std::move(items);
               return {};
             }};
}

}  // namespace quorvel::core::toml
