/*
 * Writes actions and entries as JSON in two ways: write_json streams into a JsonWriter, while
 * to_json builds a Json value and can return an error. Both reach the members of an action through
 * its `fields` visitor, so an action type needs a `kind` and a `fields` whose values the two field
 * helpers can take. The keys of an entry are spelled out in both entry functions and must be kept
 * alike by hand.
 */
#include <type_traits>

#include "quorvel/core/text.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools {

using core::Json;
using core::JsonWriter;

namespace {

// A type that is not bool, text or path is taken for a list and handled element by element. A
// plain number would therefore not compile until it gets a branch of its own, here and in
// field_json.
template <class T>
void write_field(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    w.path(v);
  } else {
    w.begin_array();
    for (const auto& e : v) write_field(w, e);
    w.end_array();
  }
}

template <class T>
core::Result<Json> field_json(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Json accepts broken bytes and would fail only when dumped, so they are refused here.
    if (!core::text::is_valid_utf8(v)) return core::Error::serialization(std::string(core::kInvalidUtf8Text));
    return Json(v);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return core::path_json(v);
  } else {
    Json list = Json::array();
    for (const auto& e : v) list.push_back(TRY(field_json(e)));
    return list;
  }
}

}  // namespace

std::string_view ToolAction::kind_name() const {
  return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kind; }, value);
}

void write_json(JsonWriter& w, const ToolAction& action) {
  std::visit(
      [&w](const auto& k) {
        w.begin_object().key("kind").string(k.kind);
        k.fields([&w](std::string_view name, const auto& v) {
          w.key(name);
          write_field(w, v);
        });
        w.end_object();
      },
      action.value);
}

void write_json(JsonWriter& w, const ToolEntry& entry) {
  w.begin_object();
  w.key("id").string(entry.id);
  w.key("tool").string(entry.tool);
  w.key("label").string(entry.label);
  w.key("path");
  if (entry.path) w.path(*entry.path);
  else w.null();
  w.key("bytes").unsigned_integer(entry.bytes);
  w.key("action");
  if (entry.action) write_json(w, *entry.action);
  else w.null();
  w.key("fingerprint").string(entry.fingerprint);
  // An unknown time leaves the key out, while a missing path or action is written as null; to_json
  // does the same.
  if (entry.last_used_ms) w.key("last_used_ms").integer(*entry.last_used_ms);
  w.key("assessment");
  core::write_json(w, entry.assessment);
  w.end_object();
}

core::Result<Json> to_json(const ToolAction& action) {
  return std::visit(
      [](const auto& k) -> core::Result<Json> {
        Json out = Json::object();
        out["kind"] = std::string(k.kind);
        // The callback can't return from the enclosing function, so it stores the first error,
        // skips the remaining fields, and the error is returned after the walk.
        std::optional<core::Error> failure;
        k.fields([&](std::string_view name, const auto& v) {
          if (failure) return;
          auto value = field_json(v);
          if (!value) failure = value.error();
          else out[std::string(name)] = std::move(*value);
        });
        if (failure) return *failure;
        return out;
      },
      action.value);
}

core::Result<Json> to_json(const ToolEntry& entry) {
  // These four go into the object below without a check of their own, so they are tested before
  // anything is built.
  for (const std::string* text : {&entry.id, &entry.tool, &entry.label, &entry.fingerprint}) {
    if (!core::text::is_valid_utf8(*text)) return core::Error::serialization(std::string(core::kInvalidUtf8Text));
  }
  Json out = Json::object();
  out["id"] = entry.id;
  out["tool"] = entry.tool;
  out["label"] = entry.label;
  out["path"] = entry.path ? TRY(core::path_json(*entry.path)) : Json(nullptr);
  out["bytes"] = entry.bytes;
  out["action"] = entry.action ? TRY(to_json(*entry.action)) : Json(nullptr);
  out["fingerprint"] = entry.fingerprint;
  if (entry.last_used_ms) out["last_used_ms"] = *entry.last_used_ms;
  out["assessment"] = TRY(core::to_json(entry.assessment));
  return out;
}

}  // namespace quorvel::tools
