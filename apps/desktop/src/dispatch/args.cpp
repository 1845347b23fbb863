/*
 * Turns the JSON arguments of a command into a list of typed values, or into one line of text
 * saying why they were refused. read_args_text parses the text and hands it to read_args, which
 * looks up each key the command declares and passes its value to read_value. That picks a reader
 * by the declared type, and the first failure ends the whole read. The readers word only the
 * reason; read_args adds the command and the key around it.
 */
#include "quorvel/desktop/dispatch/args.h"

#include <array>
#include <limits>
#include <utility>

namespace quorvel::desktop::dispatch {
namespace {

using core::Json;
using Read = ops::TextResult<ArgValue>;

std::string wrong(const Json& value, std::string_view expected) {
  return "invalid type: " + core::json_kind(value) + ", expected " + std::string(expected);
}

// An integer within [0, max]; floats, negatives and anything past `max` are refused.
ops::TextResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  // Tested first because an unsigned number also answers yes to is_number_integer; what reaches
  // the second test is held as signed. A float such as 1.0 passes neither and is refused by its
  // type.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= max) return n;
    return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
  }
  if (value.is_number_integer()) {
    return "invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected " + std::string(name);
  }
  return wrong(value, name);
}

ops::TextResult<std::int64_t> read_signed(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Above this bound the cast would turn the number negative: 9223372036854775807 is accepted,
    // 9223372036854775808 refused.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    return "invalid value: integer `" + std::to_string(n) + "`, expected i64";
  }
  return wrong(value, "i64");
}

Read read_id_list(const Json& value) {
  if (!value.is_array()) return wrong(value, "a sequence");
  std::vector<std::int64_t> ids;
  ids.reserve(value.size());
  // TRY leaves the function at the first item that fails, so no partial list gets out. An empty
  // array gives an empty list.
  for (const auto& item : value) ids.push_back(TRY(read_signed(item)));
  return ArgValue(std::move(ids));
}

// A list of selections; an item that can't be read refuses the whole list.
Read read_selections(const Json& value) {
  if (!value.is_array()) return wrong(value, "a sequence");
  std::vector<ops::selection::Selection> picks;
  picks.reserve(value.size());
  for (const auto& item : value) picks.push_back(TRY(ops::selection::from_json(item)));
  return ArgValue(std::move(picks));
}

// One of a fixed set of names, given with its value in order.
template <class E, std::size_t N>
Read read_name(const Json& value, const std::array<std::pair<std::string_view, E>, N>& names) {
  // Names must match exactly, case included. A string that matches none falls through to the
  // message below, as does a value of another type.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [name, e] : names) {
      if (text == name) return ArgValue(e);
    }
  }
  std::string expected = "one of";
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : " `") + std::string(names[i].first) + "`";
  // For the disposals `expected` is "one of `trash`, `delete`"; dropping its first 7 characters,
  // "one of ", leaves just the quoted names.
  if (value.is_string()) return "unknown variant `" + value.get<std::string>() + "`, expected " + expected.substr(7);
  return wrong(value, expected);
}

// The order of the pairs here and in the two tables below is also the order in which a refusal
// lists the names.
constexpr std::array<std::pair<std::string_view, executor::plan::Disposal>, 2> kDisposals = {{
    {"trash", executor::plan::Disposal::trash},
    {"delete", executor::plan::Disposal::delete_},
}};
constexpr std::array<std::pair<std::string_view, PanelAction>, 5> kActions = {{
    {"open", PanelAction::open},
    {"scan", PanelAction::scan},
    {"clean", PanelAction::clean},
    {"quit", PanelAction::quit},
    {"stop", PanelAction::stop},
}};
constexpr std::array<std::pair<std::string_view, PrivacyPane>, 2> kPanes = {{
    {"full_disk_access", PrivacyPane::full_disk_access},
    {"files_and_folders", PrivacyPane::files_and_folders},
}};

// An empty key stands for a fault in the arguments as a whole, and the message then names only the
// command.
std::string refusal(const CommandSpec& command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args ";
  if (!key.empty()) text += "`" + std::string(key) + "` ";
  return text + "for command `" + std::string(command.name) + "`: " + std::string(reason);
}

}  // namespace

Read read_value(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::boolean:
      if (value.is_boolean()) return ArgValue(value.get<bool>());
      return wrong(value, "a boolean");
    case ArgType::text:
      // The ArgValue wrapper matters here: a bare string returned from this function is a refusal,
      // as on the next line.
      if (value.is_string()) return ArgValue(value.get<std::string>());
      return wrong(value, "a string");
    case ArgType::u32:
      // The reader has already held the number to the 32-bit maximum, so the narrowing cast loses
      // nothing.
      return ArgValue(static_cast<std::uint32_t>(TRY(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"))));
    case ArgType::u64:
      return ArgValue(TRY(read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64")));
    case ArgType::i64:
      return ArgValue(TRY(read_signed(value)));
    case ArgType::i64_list:
      return read_id_list(value);
    case ArgType::settings:
      return ArgValue(TRY(settings_from_json(value)));
    case ArgType::selection_list:
      return read_selections(value);
    case ArgType::disposal:
      return read_name(value, kDisposals);
    case ArgType::rule:
      return ArgValue(TRY(rule_from_json(value)));
    case ArgType::panel_action:
      return read_name(value, kActions);
    case ArgType::privacy_pane:
      return read_name(value, kPanes);
  }
  // Reached only when `type` matches none of the cases above.
  return std::string("unknown argument type");
}

// On success the values stand in the order of command.args, one for each declared argument, so a
// value can be found by its position. Null arguments count as an empty map. Keys the command
// doesn't declare are never looked up, so they cause no refusal.
ops::TextResult<std::vector<ArgValue>> read_args(const CommandSpec& command, const Json& args) {
  if (!args.is_null() && !args.is_object()) return refusal(command, "", wrong(args, "a map"));
  std::vector<ArgValue> values;
  values.reserve(command.args.size());
  for (const auto& spec : command.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    // An explicit null is treated like a missing key: refused if required, otherwise given an
    // empty value that keeps later positions in step.
    if (value == nullptr || value->is_null()) {
      if (!spec.optional) return refusal(command, spec.key, "missing required key " + std::string(spec.key));
      values.emplace_back();
      continue;
    }
    auto read = read_value(spec.type, *value);
    if (!read) return refusal(command, spec.key, read.error());
    values.push_back(std::move(read).value());
  }
  return values;
}

ops::TextResult<std::vector<ArgValue>> read_args_text(const CommandSpec& command, std::string_view args) {
  // Empty text becomes a null value instead of a parse error, so a command whose arguments are all
  // optional can be called with none.
  if (args.empty()) return read_args(command, Json());
  auto parsed = core::parse_strict(args);
  if (!parsed) return refusal(command, "", parsed.error().text());
  return read_args(command, *parsed);
}

}  // namespace quorvel::desktop::dispatch
