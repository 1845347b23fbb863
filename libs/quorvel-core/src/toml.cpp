/*
 * Parses TOML text into a tree of `Value`s and reads that tree into typed variables, with errors
 * that tell where in the text the trouble lies. `parse` measures the nesting first, then has
 * toml++ build its tree and converts that by recursion; the library's exceptions are turned into
 * errors there. The read functions check a value's type before they return its content.
 * `read_record` matches a table against a list of `Key`s, whose readers hold references to the
 * variables they fill, so those variables must outlive the keys. A failure part way leaves the
 * variables read before it filled.
 */
#include "quorvel/core/toml.h"

#include <algorithm>
#include <sstream>

#include <toml++/toml.h>

#include "quorvel/core/text.h"
#include "toml_depth.h"

namespace quorvel::core::toml {

namespace {

Position position_of(const ::toml::source_region& region) {
  return Position{region.begin.line, region.begin.column};
}

std::string at(Position p) {
  if (p.line == 0) return {};
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Error refused(std::string message, Position p) { return Error::serialization(std::move(message) + at(p)); }

template <class T>
std::string printed(const T& value) {
  // Dates and times come out in the library's own notation. A double gets the stream's default of
  // six significant digits, so 0.12345678 is shown as 0.123457.
  std::ostringstream out;
  out << value;
  return out.str();
}

Error too_deep_at(Position p) {
  return refused("TOML syntax error: nesting deeper than " + std::to_string(kMaxDepth) + " levels", p);
}

// The library's tree as our own value: keys in the order of the text, every value with its
// position. `depth` is the node's level below the document; the text was measured before
// parsing, and a table or array deeper than that allows is refused all the same, so the
// recursion stays within `kMaxDepth` + 1 levels.
Result<Value> convert(const ::toml::node& node, int depth) {
  Value v;
  v.position = position_of(node.source());
  // Only containers are refused. A table at level 128 is accepted and its plain values, at level
  // 129, are too, because they open no further level.
  if (depth > kMaxDepth && (node.is_table() || node.is_array())) return too_deep_at(v.position);
  switch (node.type()) {
    case ::toml::node_type::string:
      v.type = Value::Type::string;
      v.text = node.as_string()->get();
      break;
    case ::toml::node_type::integer:
      v.type = Value::Type::integer;
      v.integer = node.as_integer()->get();
      break;
    case ::toml::node_type::floating_point:
      v.type = Value::Type::floating;
      v.floating = node.as_floating_point()->get();
      break;
    case ::toml::node_type::boolean:
      v.type = Value::Type::boolean;
      v.boolean = node.as_boolean()->get();
      break;
    case ::toml::node_type::date:
      v.type = Value::Type::date;
      v.text = printed(node.as_date()->get());
      break;
    case ::toml::node_type::time:
      v.type = Value::Type::time;
      v.text = printed(node.as_time()->get());
      break;
    case ::toml::node_type::date_time:
      v.type = Value::Type::date_time;
      v.text = printed(node.as_date_time()->get());
      break;
    case ::toml::node_type::array:
      v.type = Value::Type::array;
      for (const auto& item : *node.as_array()) v.array.push_back(TRY(convert(item, depth + 1)));
      break;
    case ::toml::node_type::table:
    case ::toml::node_type::none: {
      v.type = Value::Type::table;
      const auto* table = node.as_table();
      // A node of type `none` is no table, so the cast gives null and the value stays an empty
      // table.
      if (table == nullptr) break;
      std::vector<std::pair<Position, std::pair<std::string, Value>>> entries;
      for (const auto& [key, child] : *table)
        entries.push_back({position_of(key.source()), {std::string(key.str()), TRY(convert(child, depth + 1))}});
      // The library keeps keys sorted by name; the reader walks them in the text's order.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The column decides between keys on one line, as in an inline table. Keys with equal
        // positions stay in name order because the sort is stable.
        return std::pair(a.first.line, a.first.column) < std::pair(b.first.line, b.first.column);
      });
      for (auto& e : entries) v.table.push_back(std::move(e.second));
      break;
    }
  }
  return v;
}

std::string backticked(std::string_view name) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a literal + string + literal.
  std::string out = "`";
  out += text::lossy(name);
  out += '`';
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += backticked(names[i]);
  }
  return out;
}

Error wrong_type(const Value& value, std::string_view expected, std::string_view what) {
  return refused("invalid type: " + value.describe() + ", expected " + std::string(expected) + " for " +
                     std::string(what),
                 value.position);
}

}  // namespace

std::string Value::describe() const {
  switch (type) {
    // Quoting escapes line ends and control characters, so a multi-line string still gives a
    // message on one line.
    case Type::string: return "string " + text::quoted(text);
    case Type::integer: return "integer `" + std::to_string(integer) + "`";
    case Type::floating: return "floating point `" + printed(floating) + "`";
    case Type::boolean: return boolean ? "boolean `true`" : "boolean `false`";
    case Type::date: return "date `" + text + "`";
    case Type::time: return "time `" + text + "`";
    case Type::date_time: return "date-time `" + text + "`";
    case Type::array: return "sequence";
    case Type::table: return "map";
  }
  return "value";
}

Result<Value> parse(std::string_view text) {
  // The library builds and frees its tree by recursion: a deep text never reaches it.
  if (const auto deep = too_deep(text)) return too_deep_at(*deep);
  try {
    ::toml::table document = ::toml::parse(text);
    return convert(document, 0);
  } catch (const ::toml::parse_error& e) {
    // This handler has to come before the general one: the library's error is itself a
    // `std::exception`, and caught there it would lose its position.
    return refused("TOML syntax error: " + text::lossy(e.description()), position_of(e.source()));
  } catch (const std::exception& e) {
    return Error::serialization("TOML syntax error: " + text::lossy(e.what()));
  }
}

Result<std::string> read_text(const Value& value, std::string_view what) {
  if (value.type != Value::Type::string) return wrong_type(value, "a string", what);
  return value.text;
}

Result<double> read_number(const Value& value, std::string_view what) {
  if (value.type == Value::Type::floating) return value.floating;
  // Whole numbers are accepted, so a setting can be written `1` as well as `1.0`. Above 2^53 the
  // conversion may round. The reverse does not hold: `read_integer` refuses `1.0`.
  if (value.type == Value::Type::integer) return static_cast<double>(value.integer);
  return wrong_type(value, "a number", what);
}

Result<std::int64_t> read_integer(const Value& value, std::string_view what) {
  if (value.type != Value::Type::integer) return wrong_type(value, "an integer", what);
  return value.integer;
}

Result<bool> read_boolean(const Value& value, std::string_view what) {
  if (value.type != Value::Type::boolean) return wrong_type(value, "a boolean", what);
  return value.boolean;
}

Result<std::vector<std::string>> read_texts(const Value& value, std::string_view what) {
  if (value.type != Value::Type::array) return wrong_type(value, "a sequence of strings", what);
  std::vector<std::string> out;
  out.reserve(value.array.size());
  for (const auto& item : value.array) {
    // One wrong element fails the whole list, and the error carries the position of that element,
    // not of the array.
    if (item.type != Value::Type::string) return wrong_type(item, "a string", std::string("an element of ") + std::string(what));
    out.push_back(item.text);
  }
  return out;
}

// Returns the index of the match in `names`, so callers depend on the order of that list. The
// comparison is exact, including case.
Result<std::size_t> read_variant(const Value& value, std::string_view what, std::span<const std::string_view> names) {
  if (value.type != Value::Type::string) return wrong_type(value, "a string", what);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == value.text) return i;
  return refused("unknown variant " + backticked(value.text) + ", expected one of " + one_of(names), value.position);
}

Result<void> read_record(const Value& value, std::string_view record, std::span<const Key> keys) {
  if (!value.is_table())
    return refused("invalid type: " + value.describe() + ", expected struct " + std::string(record), value.position);
  // Runs parallel to `keys` and `names`: the index found for a field by name serves all three.
  std::vector<bool> seen(keys.size(), false);
  std::vector<std::string_view> names;
  names.reserve(keys.size());
  for (const auto& k : keys) names.push_back(k.name);
  for (const auto& [name, child] : value.table) {
    // Fields are handled in the order of the table, so the first bad one in the text is the one
    // reported. Absent keys are looked for only afterwards: with a required `a`, a text holding
    // just `c = 1` is reported for the unknown `c`, not for the missing `a`.
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
      return refused("unknown field " + backticked(name) + ", expected one of " + one_of(names), child.position);
    const auto i = static_cast<std::size_t>(it - names.begin());
    seen[i] = true;
    if (auto r = keys[i].read(child); !r) return r;
  }
  // A missing field has no place of its own, so the error points at the record that lacks it.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!seen[i] && keys[i].presence == Presence::required)
      return refused("missing field " + backticked(keys[i].name) + " in " + std::string(record), value.position);
  return {};
}

// Any key name is accepted here and handed to `read` with its value; the first failure ends the
// walk, and entries already passed on are not undone.
Result<void> read_map(const Value& value, std::string_view what,
                      const std::function<Result<void>(const std::string&, const Value&)>& read) {
  if (!value.is_table()) return wrong_type(value, "a map", what);
  for (const auto& [name, child] : value.table)
    if (auto r = read(name, child); !r) return r;
  return {};
}

Result<void> read_array(const Value& value, std::string_view what, const std::function<Result<void>(const Value&)>& read) {
  // Unlike `read_map`, this puts the backticks around `what` itself, so callers pass the bare
  // name.
  if (value.type != Value::Type::array) return wrong_type(value, "a sequence", backticked(what));
  for (const auto& item : value.array)
    if (auto r = read(item); !r) return r;
  return {};
}

namespace {

template <class T, class Read>
Key stored(std::string_view name, Presence presence, T& out, Read read) {
  // The closure copies the view `name`, not its characters, and refers to `out`; both the
  // characters and the variable must live until the key has been used.
  return Key{name, presence, [name, &out, read](const Value& v) -> Result<void> {
               auto r = read(v, backticked(name));
               // The reader's result has another type than this closure's, so the error is moved
               // out and wrapped again.
               if (!r) return std::move(r).error();
               // Assigned only on success. An absent or refused key leaves `out` as it was, which
               // lets callers set defaults beforehand.
               out = std::move(r).value();
               return {};
             }};
}

}  // namespace

Key text_key(std::string_view name, Presence presence, std::string& out) { return stored(name, presence, out, read_text); }
// Without a `Presence` argument the key is optional, and an `out` that starts empty stays empty
// when the key is absent.
Key text_key(std::string_view name, std::optional<std::string>& out) {
  return stored(name, Presence::optional, out, read_text);
}
Key texts_key(std::string_view name, Presence presence, std::vector<std::string>& out) {
  return stored(name, presence, out, read_texts);
}
Key number_key(std::string_view name, Presence presence, double& out) { return stored(name, presence, out, read_number); }
Key number_key(std::string_view name, std::optional<double>& out) {
  return stored(name, Presence::optional, out, read_number);
}
Key boolean_key(std::string_view name, Presence presence, bool& out) { return stored(name, presence, out, read_boolean); }
Key integer_key(std::string_view name, Presence presence, std::int64_t& out) {
  return stored(name, presence, out, read_integer);
}

}  // namespace quorvel::core::toml
