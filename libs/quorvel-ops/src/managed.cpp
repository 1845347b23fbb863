/*
 * Reads the organisation's forced preferences from a `PreferenceSource` into a `Managed` value and
 * writes that value as JSON. Each key passes through `forced`, which turns the source's value into
 * `Json`, and then through a typed reader that discards a value of the wrong type. A malformed
 * policy therefore acts like an absent one instead of failing the read.
 */
#include "quorvel/ops/managed.h"

#include <cstdlib>

namespace quorvel::ops::managed {

namespace fs = std::filesystem;
using core::Json;

// Only a leading "~/" is expanded: with HOME=/home/a, "~/work" gives /home/a/work. Without HOME,
// or for "~" alone, the text stays relative and `Managed::read` drops it.
fs::path expand_home(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home && text.starts_with("~/")) return fs::path(home) / fs::path(text.substr(2));
  return fs::path(text);
}

std::optional<Json> to_json(const PreferenceValue& value) {
  if (const auto* b = std::get_if<bool>(&value.value)) return Json(*b);
  if (const auto* s = std::get_if<std::string>(&value.value)) return Json(*s);
  if (const auto* a = std::get_if<PreferenceArray>(&value.value)) {
    Json out = Json::array();
    for (const auto& element : *a) {
      // Elements with no JSON form here, such as numbers and dictionaries, are left out; the rest
      // of the array is kept.
      if (auto j = to_json(element)) out.push_back(std::move(*j));
    }
    return out;
  }
  return std::nullopt;
}

namespace {

// The converted value of a key, only when the organisation forces it.
std::optional<Json> forced(const PreferenceSource& source, std::string_view key) {
  // A value that is set but not forced must not count as policy, so this test comes first.
  if (!source.is_forced(key)) return std::nullopt;
  auto value = source.value(key);
  if (!value) return std::nullopt;
  return to_json(*value);
}

std::vector<std::string> forced_strings(const PreferenceSource& source, std::string_view key) {
  std::vector<std::string> out;
  auto value = forced(source, key);
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<bool> forced_bool(const PreferenceSource& source, std::string_view key) {
  auto value = forced(source, key);
  // No value means "not forced" or "not a boolean", which callers can tell apart from a forced
  // false.
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

Managed Managed::read() { return read(*system_source()); }

Managed Managed::read(const PreferenceSource& source) {
  Managed out;
  for (const auto& text : forced_strings(source, "ProtectedPaths")) {
    auto p = expand_home(text);
    if (p.is_absolute()) out.protected_paths.push_back(std::move(p));
  }
  for (auto& name : forced_strings(source, "ProtectedNames")) {
    // A name must be a single path component: "build" is kept, "build/out" is dropped.
    if (!name.empty() && name.find('/') == std::string::npos) out.protected_names.push_back(std::move(name));
  }
  out.allow_permanent_delete = forced_bool(source, "AllowPermanentDelete");
  out.allow_command_line_clean = forced_bool(source, "AllowCommandLineClean");
  out.allow_agent_requests = forced_bool(source, "AllowAgentRequests");
  return out;
}

void write_json(core::JsonWriter& w, const Managed& managed) {
  w.begin_object();
  w.key("protected_paths").begin_array();
  for (const auto& p : managed.protected_paths) w.path(p);
  w.end_array();
  w.key("protected_names").begin_array();
  for (const auto& n : managed.protected_names) w.string(n);
  w.end_array();
  const auto optional_bool = [&](std::string_view key, const std::optional<bool>& v) {
    w.key(key);
    // Null keeps "no policy" distinct from a forced false.
    if (v) {
      w.boolean(*v);
    } else {
      w.null();
    }
  };
  optional_bool("allow_permanent_delete", managed.allow_permanent_delete);
  optional_bool("allow_command_line_clean", managed.allow_command_line_clean);
  optional_bool("allow_agent_requests", managed.allow_agent_requests);
  w.end_object();
}

core::Result<std::string> to_json_text(const Managed& managed) {
  core::JsonWriter w;
  write_json(w, managed);
  return std::move(w).finish();
}

}  // namespace quorvel::ops::managed
