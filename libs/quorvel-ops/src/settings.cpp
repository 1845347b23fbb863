/*
 * Reads the core settings from JSON text, starting from the defaults of CoreSettings and replacing
 * them key by key. Absent keys keep their default and unknown keys are ignored, but one known key
 * of a wrong type fails the whole parse with an error text.
 */
#include "quorvel/ops/settings.h"

#include <string>

#include "quorvel/core/json.h"

namespace quorvel::ops::settings {

namespace {

using core::Json;

std::string wrong_type(const Json& v, std::string_view expected, std::string_view field) {
  return "invalid type: " + core::json_kind(v) + ", expected " + std::string(expected) + " for `" +
         std::string(field) + "`";
}

template <class T>
TextResult<std::vector<T>> text_list(const Json& v, std::string_view field) {
  // One element that is not a string rejects the whole list, so a shortened list is never
  // returned. The element type is built from the string, which lets paths and plain names share
  // this code.
  if (!v.is_array()) return wrong_type(v, "a sequence", field);
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    if (!element.is_string()) return wrong_type(element, "a string", field);
    out.emplace_back(element.get<std::string>());
  }
  return out;
}

TextResult<std::uint32_t> version_of(const Json& v) {
  // Accepts 0 to 4294967295 in either integer form; a negative number or a fraction gets the type
  // error.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n <= UINT32_MAX) return static_cast<std::uint32_t>(n);
    return "invalid value: integer `" + std::to_string(n) + "`, expected u32 for `settings_version`";
  }
  return wrong_type(v, "u32", "settings_version");
}

}  // namespace

TextResult<CoreSettings> parse(std::string_view text) {
  auto json = core::parse_strict(text);
  if (!json) return json.error().text();
  if (!json->is_object()) return "invalid type: " + core::json_kind(*json) + ", expected struct CoreSettings";

  CoreSettings out;
  for (const auto& [key, value] : json->items()) {
    if (key == "settings_version") {
      auto v = version_of(value);
      if (!v) return v.error();
      out.settings_version = *v;
    } else if (key == "roots" || key == "protections") {
      auto list = text_list<std::filesystem::path>(value, key);
      if (!list) return list.error();
      (key == "roots" ? out.roots : out.protections) = std::move(*list);
    } else if (key == "protected_names") {
      auto list = text_list<std::string>(value, key);
      if (!list) return list.error();
      out.protected_names = std::move(*list);
    } else if (key == "dev_caches") {
      if (!value.is_boolean()) return wrong_type(value, "a boolean", key);
      out.dev_caches = value.get<bool>();
    }
  }
  // Compared after the loop because the version may stand anywhere among the keys. A version equal
  // to kSettingsVersion or lower passes.
  if (out.settings_version > kSettingsVersion) {
    return "written by a newer Quorvel (settings version " + std::to_string(out.settings_version) +
           "); update Quorvel";
  }
  return out;
}

}  // namespace quorvel::ops::settings
