/*
 * Converts rules between JSON and the Rule record in both directions, and writes match summaries.
 * Reading goes from text through a strict parse and an object check to read_fields, which draws
 * each field through small typed readers; the first failure ends the read and its text travels
 * back up through TRY. Writing takes tags from the same arrays as reading, so the two sides cannot
 * drift apart in spelling. Only types and integer widths are settled here, and unknown keys are
 * ignored; limits on the values belong to Rule::validate, which the reader does not call.
 */
#include <array>
#include <cstdint>
#include <limits>

#include "quorvel/desktop/rules.h"

namespace quorvel::desktop {

namespace {

using core::Json;
using ops::TextResult;

// A name's position is the numeric value of its RuleTarget::Kind: target_of casts the index to the
// enum and target_kind_name casts it back. Reordering one without the other gives tags the wrong
// meaning and still compiles.
constexpr std::array<std::string_view, 4> kTargetKinds = {"artifacts", "caches", "scratch", "gone_sessions"};
// Tied to the values of RuleMode in the same way, so "ask" must match value 0 and "auto" value 1.
constexpr std::array<std::string_view, 2> kModes = {"ask", "auto"};

std::string field_text(std::string_view field) { return " for `" + std::string(field) + "`"; }

std::string wrong_type(const Json& v, std::string_view expected, std::string_view field) {
  return "invalid type: " + core::json_kind(v) + ", expected " + std::string(expected) + field_text(field);
}

std::string out_of_range(const Json& v, std::string_view width, std::string_view field) {
  return "invalid value: " + core::json_kind(v) + ", expected " + std::string(width) + field_text(field);
}

// The value under `key`, or none when the key is missing.
const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Looks up `key` but reports `field`, which is the dotted path for nested values: a target without
// a kind is named as `target.kind`. A null counts as present and is left to the typed reader to
// refuse. The pointer leads into `object`, which must outlive it.
TextResult<const Json*> required(const Json& object, std::string_view key, std::string_view field) {
  if (const Json* v = find(object, key)) return v;
  return "missing field `" + std::string(field) + "`";
}

// Hands out a pointer into the document rather than a copy; the callers here copy the string at
// once.
TextResult<const std::string*> string_of(const Json& v, std::string_view field) {
  if (!v.is_string()) return wrong_type(v, "a string", field);
  return &v.get_ref<const std::string&>();
}

TextResult<bool> bool_of(const Json& v, std::string_view field) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean", field);
  return v.get<bool>();
}

// A whole number that fits 32 unsigned bits; `1e3` and `"7"` are of the wrong type.
TextResult<std::uint32_t> u32_of(const Json& v, std::string_view field) {
  if (!v.is_number_integer()) return wrong_type(v, "u32", field);
  // The sign is tested first because reading a negative number as unsigned would wrap. nlohmann's
  // parser stores a whole number as signed only when it is negative, so -1 is out of range rather
  // than of the wrong type, and so is 4294967296.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return out_of_range(v, "u32", field);
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

TextResult<std::int64_t> i64_of(const Json& v, std::string_view field) {
  if (!v.is_number_integer()) return wrong_type(v, "i64", field);
  // A number held as signed fits already; only an unsigned one can pass the maximum, as
  // 9223372036854775808 does.
  if (!v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return out_of_range(v, "i64", field);
  }
  return static_cast<std::int64_t>(v.get<std::uint64_t>());
}

// The position of a tag in `names`, or the reader's "unknown variant" text.
template <std::size_t N>
TextResult<std::size_t> variant_of(const Json& v, const std::array<std::string_view, N>& names,
                                   std::string_view field) {
  if (!v.is_string()) return wrong_type(v, "a string", field);
  const auto& tag = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    // The comparison is exact, so "Ask" does not stand for "ask".
    if (names[i] == tag) return i;
  }
  std::string text = "unknown variant " + core::json_quote(tag) + ", expected one of ";
  for (std::size_t i = 0; i < N; ++i) text += (i ? ", " : "") + core::json_quote(names[i]);
  return text + field_text(field);
}

// One element that is not a string fails the whole list. An empty list is accepted, and matching
// then takes artifacts of every kind.
TextResult<std::vector<std::string>> kinds_of(const Json& v) {
  if (!v.is_array()) return wrong_type(v, "a sequence", "target.kinds");
  std::vector<std::string> out;
  for (const auto& element : v) out.push_back(*TRY(string_of(element, "target.kinds")));
  return out;
}

TextResult<RuleTarget> target_of(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "a map", "target");
  const auto index = TRY(variant_of(*TRY(required(v, "kind", "target.kind")), kTargetKinds, "target.kind"));
  RuleTarget out{static_cast<RuleTarget::Kind>(index), {}};
  // Artifacts must carry `kinds`, even if empty. For the other targets the key is not looked at,
  // so a stray list is dropped rather than refused.
  if (out.kind == RuleTarget::Kind::artifacts) out.kinds = TRY(kinds_of(*TRY(required(v, "kinds", "target.kinds"))));
  return out;
}

// Absent and null both mean "everywhere"; an empty text is kept, for `validate` to refuse.
TextResult<std::optional<std::filesystem::path>> under_of(const Json& object) {
  const Json* v = find(object, "under");
  if (!v || v->is_null()) return std::optional<std::filesystem::path>();
  if (!v->is_string()) return wrong_type(*v, "a path", "under");
  return std::optional<std::filesystem::path>(v->get<std::string>());
}

TextResult<std::optional<std::int64_t>> auto_since_of(const Json& object) {
  const Json* v = find(object, "auto_since");
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(i64_of(*v, "auto_since")));
}

// Only an absent key means 0. An explicit null reaches u32_of and is refused, unlike a null
// `under` or `auto_since`.
TextResult<std::uint32_t> min_mb_of(const Json& object) {
  const Json* v = find(object, "min_mb");
  return v ? u32_of(*v, "min_mb") : TextResult<std::uint32_t>(0u);
}

// Fields in the order of the record, so that of two faults the earlier field is named.
TextResult<Rule> read_fields(const Json& v) {
  Rule rule;
  // The outer `*` copies the string out of the document, so the finished rule holds no pointer
  // into `v`.
  rule.id = *TRY(string_of(*TRY(required(v, "id", "id")), "id"));
  rule.name = *TRY(string_of(*TRY(required(v, "name", "name")), "name"));
  rule.enabled = TRY(bool_of(*TRY(required(v, "enabled", "enabled")), "enabled"));
  rule.target = TRY(target_of(*TRY(required(v, "target", "target"))));
  rule.min_age_days = TRY(u32_of(*TRY(required(v, "min_age_days", "min_age_days")), "min_age_days"));
  rule.min_mb = TRY(min_mb_of(v));
  rule.under = TRY(under_of(v));
  rule.mode = static_cast<RuleMode>(TRY(variant_of(*TRY(required(v, "mode", "mode")), kModes, "mode")));
  rule.auto_since = TRY(auto_since_of(v));
  return rule;
}

}  // namespace

// A value beyond the array makes `at` throw std::out_of_range instead of reading past the end.
std::string_view target_kind_name(RuleTarget::Kind kind) { return kTargetKinds.at(static_cast<std::size_t>(kind)); }
std::string_view mode_name(RuleMode mode) { return kModes.at(static_cast<std::size_t>(mode)); }

TextResult<Rule> rule_from_json(const Json& value) {
  // Without this check, looking up a key in an array or a number would find nothing, and the text
  // would blame a missing `id`.
  if (!value.is_object()) return "invalid type: " + core::json_kind(value) + ", expected struct Rule";
  return read_fields(value);
}

TextResult<Rule> read_rule(std::string_view text) {
  auto value = core::parse_strict(text);
  if (!value) return value.error().text();
  return rule_from_json(*value);
}

void write_json(core::JsonWriter& w, const RuleTarget& target) {
  w.begin_object();
  w.key("kind").string(target_kind_name(target.kind));
  // Mirrors target_of, which demands `kinds` for artifacts: leaving out an empty list would make
  // the written rule unreadable.
  if (target.kind == RuleTarget::Kind::artifacts) {
    w.key("kinds").begin_array();
    for (const auto& kind : target.kinds) w.string(kind);
    w.end_array();
  }
  w.end_object();
}

void write_json(core::JsonWriter& w, const Rule& rule) {
  w.begin_object();
  w.key("id").string(rule.id);
  w.key("name").string(rule.name);
  w.key("enabled").boolean(rule.enabled);
  w.key("target");
  write_json(w, rule.target);
  w.key("min_age_days").unsigned_integer(rule.min_age_days);
  w.key("min_mb").unsigned_integer(rule.min_mb);
  w.key("under");
  // An unset folder is written as null, which under_of reads back as unset; an empty string would
  // come back as a set but empty path.
  if (rule.under) w.path(*rule.under);
  else w.null();
  w.key("mode").string(mode_name(rule.mode));
  w.key("auto_since").optional_integer(rule.auto_since);
  w.end_object();
}

// `items` can exceed `ready` plus `review`, since summarize counts a match of any other risk in
// `items` and `bytes` alone.
void write_json(core::JsonWriter& w, const RuleMatchSummary& s) {
  w.begin_object();
  w.key("items").unsigned_integer(s.items);
  w.key("bytes").unsigned_integer(s.bytes);
  w.key("ready").unsigned_integer(s.ready);
  w.key("ready_bytes").unsigned_integer(s.ready_bytes);
  w.key("review").unsigned_integer(s.review);
  w.end_object();
}

core::Result<std::string> to_json_text(const Rule& rule) {
  core::JsonWriter w;
  write_json(w, rule);
  return std::move(w).finish();
}

}  // namespace quorvel::desktop
