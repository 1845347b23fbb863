#pragma once
// Property lists, XML or binary (told from the content), read into one plain value tree.
// Records with strict rules check `Document::repeated_top_keys` and `text_after_end` on top:
// the parser itself keeps the last of two equal keys and stops at the closing tag.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/error.h"

namespace quorvel::core::plist {

enum class Type { boolean, integer, real, string, data, date, array, dict, uid };

struct Value {
  Type type = Type::dict;
  bool boolean = false;
  // Integers as signed 64-bit values; a 128-bit unsigned integer above that range is clamped.
  std::int64_t integer = 0;
  // Reals; for dates, seconds since 2001-01-01T00:00:00Z.
  double real = 0;
  // The text of a string (UTF-8 as stored) or the bytes of data.
  std::string text;
  std::vector<Value> items;                            // array
  std::vector<std::pair<std::string, Value>> entries;  // dict, each key once, in stored order

  // The entry `key` of a dict; nullptr when this is not a dict or has no such key.
  const Value* find(std::string_view key) const;
  // The entry `key` when it is a string; nullptr otherwise.
  const std::string* find_string(std::string_view key) const;
};

enum class Format { xml, binary };

struct Document {
  Value root;
  Format format = Format::xml;
  // Keys the top-level dictionary names more than once, each once, in first-seen order.
  std::vector<std::string> repeated_top_keys;
  // XML only: something other than white space or comments follows the closing `</plist>`.
  bool text_after_end = false;
};

// Reads a whole property list held in memory. Fails with a serialization error
// "not a property list" when neither form reads.
Result<Document> parse(std::string_view bytes);

// Opens `path` for reading only (never blocking on a FIFO, links followed), requires a
// regular file of at most `max_bytes`, reads it through a small buffer and parses it.
// Errors: io (with the path) for open/read failures, a non-regular file (EINVAL) or one
// that is too large (EFBIG); serialization when the content is not a property list.
Result<Document> read_file(const std::filesystem::path& path, std::size_t max_bytes = 16u << 20);

// A date value as XML property lists write it: ISO 8601 in UTC to the second,
// "2024-01-05T10:20:30Z". Fractions of a second are dropped (rounded towards the past).
std::string iso8601(double seconds_since_2001);

// Test fixtures and small writers: the value as a property list in the given form.
std::string write(const Value& value, Format format);

}  // namespace quorvel::core::plist
