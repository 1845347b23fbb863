#pragma once
// The JSON layer every module shares.
//
// Records are written in one of two ways with the same keys and values:
// - `JsonWriter` writes text directly, keys in the order the record declares them;
// - `Json` (nlohmann's value, whose objects keep keys sorted) is the generic value; text printed
//   from it lists keys alphabetically.
// Reading is strict: `parse_strict` refuses a document that names a key twice.
// A path that is not valid UTF-8 cannot be written: "path contains invalid UTF-8 characters".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/core/error.h"

namespace quorvel::core {

using Json = nlohmann::json;

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kInvalidUtf8Text = "text contains invalid UTF-8 characters";

// Writes compact JSON text with keys in the order they are given. Commas are placed by the
// writer. The first failure (a path or text that is not valid UTF-8) sticks: later calls do
// nothing, and `finish` reports it as the serialization error.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& path(const std::filesystem::path& p);
  JsonWriter& integer(std::int64_t n);
  JsonWriter& unsigned_integer(std::uint64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  JsonWriter& number(double d);
  // A generic value, written as its (sorted-key) text.
  JsonWriter& value(const Json& v);

  template <class T>
  JsonWriter& optional_integer(const std::optional<T>& v) {
    if (!v) return null();
    if constexpr (std::is_signed_v<T>) return integer(*v);
    else return unsigned_integer(*v);
  }
  JsonWriter& optional_string(const std::optional<std::string>& v) { return v ? string(*v) : null(); }

  // Marks the whole write as failed with `message` (used by writers of nested records).
  void fail(std::string message);
  bool ok() const { return !failure_; }
  const std::string& buffer() const { return out_; }

  // The text written, or the serialization error of the first failure.
  Result<std::string> finish() &&;

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
  std::optional<std::string> failure_;
};

// A path as a generic JSON string; fails for a path that is not valid UTF-8.
Result<Json> path_json(const std::filesystem::path& p);

// Compact text of a generic value (keys sorted); fails when a string in it is not valid UTF-8.
Result<std::string> to_text(const Json& v);
// The same, indented by two spaces per level.
Result<std::string> to_pretty_text(const Json& v);

// Parses `text` as JSON, refusing a key that appears twice in one object. The failure is the
// serialization error carrying the reader's message.
Result<Json> parse_strict(std::string_view text);

// How a strict reader names a value of the wrong kind in its refusal: "null", "integer `7`",
// "string \"x\"", "sequence", "map"...
std::string json_kind(const Json& v);

// Escapes `text` as a JSON string literal (with the quotes); the text must be valid UTF-8.
std::string json_quote(std::string_view text);

}  // namespace quorvel::core
