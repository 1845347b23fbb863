/*
 * Reads the few members of a Claude or Codex transcript line that matter, in one forward pass with
 * simdjson's on-demand parser, straight from the caller's padded buffer. `LineParser` opens the
 * document and `for_each_field` walks an object, giving each member to a callback that picks a
 * reader by key; nested objects are walked the same way. A reader that returns false stops the
 * walk and, through the callers, refuses the line, except where the Codex readers put up with odd
 * values. Members not listed are passed over. Results are written as members are met, so after a
 * refusal the output may be partly filled and should not be used.
 */
#include "usage/parse.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::adapters::usage::detail {

namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

// The line splitter leaves this many readable bytes after a line, and simdjson reads past the end
// of its input by up to its own padding, so the two must agree.
static_assert(kLinePadding == simdjson::SIMDJSON_PADDING);

// The listed keys of one object seen so far; a second sighting refuses the object.
class Seen {
 public:
  // `bit` must be below 32 and unique among the keys of one object. For bit 3 the mask is 8: the
  // first call sets it and returns true, the second finds it set and returns false. Callers put it
  // before `&&`, so a repeated value is not read over the first.
  bool first(unsigned bit) {
    const std::uint32_t mask = 1u << bit;
    if (mask_ & mask) return false;
    mask_ |= mask;
    return true;
  }

 private:
  std::uint32_t mask_ = 0;
};

// Calls `on_field(key, value)` for each member of the object `source`; false when `source` is no
// object, a member can't be read, or `on_field` refuses.
template <class Source, class OnField>
bool for_each_field(Source& source, OnField&& on_field) {
  od::object object;
  // On-demand parsing checks the text as it is walked, so a fault may show up at any step below
  // and not only here.
  if (source.get_object().get(object) != SUCCESS) return false;
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field) != SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    od::value value = field.value();
    if (!on_field(key, value)) return false;
  }
  return true;
}

// Whether the whole line was used: nothing follows the document, and no error stopped it.
bool at_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

// The result says whether the look succeeded, `null` what it found. When it is not null the value
// is still unread, so the caller can go on to read it.
bool is_null(od::value& value, bool& null) { return value.is_null().get(null) == SUCCESS; }

// Text: null is none; anything but a string refuses.
bool read_text(od::value& value, std::optional<std::string>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text) != SUCCESS) return false;
  // Makes a copy, since the view points into the parser's own string storage, which the next line
  // reuses.
  out.emplace(text);
  return true;
}

bool read_path(od::value& value, std::optional<std::filesystem::path>& out) {
  std::optional<std::string> text;
  if (!read_text(value, text)) return false;
  if (text) out.emplace(std::move(*text));
  else out.reset();
  return true;
}

// A count is a non-negative whole number; null, a sign, a fraction or an exponent refuse.
bool read_count(od::value& value, std::uint64_t& out) { return value.get_uint64().get(out) == SUCCESS; }

// Null counts as false; anything else that is not a boolean refuses.
bool read_flag(od::value& value, bool& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out = false;
    return true;
  }
  return value.get_bool().get(out) == SUCCESS;
}

// A nested record: null is none; an object is read by `read`; anything else refuses.
template <class Record, class Read>
bool read_record(od::value& value, std::optional<Record>& out, Read&& read) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  // Filled on the side and moved over only when complete, so a failed read leaves `out` as it was.
  Record record;
  if (!read(value, record)) return false;
  out = std::move(record);
  return true;
}

bool read_cache_creation(od::value& value, CacheCreation& out) {
  Seen seen;
  return for_each_field(value, [&](std::string_view key, od::value& v) {
    if (key == "ephemeral_5m_input_tokens") return seen.first(0) && read_count(v, out.ephemeral_5m_input_tokens);
    if (key == "ephemeral_1h_input_tokens") return seen.first(1) && read_count(v, out.ephemeral_1h_input_tokens);
    return true;
  });
}

bool read_server_tool_use(od::value& value, ServerToolUse& out) {
  Seen seen;
  return for_each_field(value, [&](std::string_view key, od::value& v) {
    if (key == "web_search_requests") return seen.first(0) && read_count(v, out.web_search_requests);
    return true;
  });
}

// A counter that is absent keeps its default, but one that is null refuses, and with it the
// message and the line. `speed` and the two nested records may be null.
bool read_claude_usage(od::value& value, ClaudeUsage& out) {
  Seen seen;
  return for_each_field(value, [&](std::string_view key, od::value& v) {
    if (key == "input_tokens") return seen.first(0) && read_count(v, out.input_tokens);
    if (key == "cache_creation_input_tokens") return seen.first(1) && read_count(v, out.cache_creation_input_tokens);
    if (key == "cache_read_input_tokens") return seen.first(2) && read_count(v, out.cache_read_input_tokens);
    if (key == "output_tokens") return seen.first(3) && read_count(v, out.output_tokens);
    if (key == "cache_creation") return seen.first(4) && read_record(v, out.cache_creation, read_cache_creation);
    if (key == "server_tool_use") return seen.first(5) && read_record(v, out.server_tool_use, read_server_tool_use);
    if (key == "speed") return seen.first(6) && read_text(v, out.speed);
    return true;
  });
}

bool read_claude_message(od::value& value, ClaudeMessage& out) {
  Seen seen;
  return for_each_field(value, [&](std::string_view key, od::value& v) {
    if (key == "id") return seen.first(0) && read_text(v, out.id);
    if (key == "model") return seen.first(1) && read_text(v, out.model);
    if (key == "usage") return seen.first(2) && read_record(v, out.usage, read_claude_usage);
    return true;
  });
}

// The totals record, read strictly. Unlike the rest of a Codex line, a bad totals record does not
// refuse the line: it only leaves the totals unreadable, so the members after it are still read.
enum class Totals { missing, read, unreadable };

// Takes only an object with each listed counter at most once and well formed. Null is told apart
// from a bad record here, though the payload reader leaves the totals empty for both.
Totals read_totals(od::value& value, CodexTotals& out) {
  bool null = false;
  if (!is_null(value, null)) return Totals::unreadable;
  if (null) return Totals::missing;
  od::json_type type;
  if (value.type().get(type) != SUCCESS || type != od::json_type::object) return Totals::unreadable;
  Seen seen;
  bool good = true;
  const bool walked = for_each_field(value, [&](std::string_view key, od::value& v) {
    std::uint64_t* slot = nullptr;
    unsigned bit = 0;
    if (key == "input_tokens") slot = &out.input_tokens, bit = 0;
    else if (key == "cached_input_tokens") slot = &out.cached_input_tokens, bit = 1;
    else if (key == "cache_write_input_tokens") slot = &out.cache_write_input_tokens, bit = 2;
    else if (key == "output_tokens") slot = &out.output_tokens, bit = 3;
    // Marks the record as bad without stopping, so the walk runs on to the object's end and the
    // parser is in place for the members that follow.
    if (slot && !(seen.first(bit) && read_count(v, *slot))) good = false;
    return true;
  });
  if (!walked) return Totals::unreadable;
  return good ? Totals::read : Totals::unreadable;
}

// The payload is any JSON value; only an object's members are looked at, the last of a repeated
// member counting.
bool read_codex_payload(od::value& value, CodexPayload& out) {
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  // A string, number or array is accepted and leaves `out` untouched, so the line has a payload
  // with nothing in it.
  if (type != od::json_type::object) return true;
  return for_each_field(value, [&](std::string_view key, od::value& v) {
    if (key == "type" || key == "cwd" || key == "model") {
      std::string_view text;
      // Something other than a string does not refuse the line but clears the field. Since the
      // last one counts, `"cwd":"/a"` followed by `"cwd":1` ends up with no folder.
      const bool is_text = v.get_string().get(text) == SUCCESS;
      if (key == "type") out.type = is_text ? std::optional<std::string>(text) : std::nullopt;
      else if (key == "model") out.model = is_text ? std::optional<std::string>(text) : std::nullopt;
      else out.cwd = is_text ? std::optional<std::filesystem::path>(std::string(text)) : std::nullopt;
      return true;
    }
    if (key == "parent_thread_id") {
      bool null = false;
      if (!is_null(v, null)) return false;
      // Only whether there is a value is kept; its type and content are not looked at.
      out.has_parent_thread = !null;
      return true;
    }
    if (key == "info") {
      // Cleared first, so a later `info` without totals also wipes those of an earlier one.
      out.totals.reset();
      od::json_type info_type;
      if (v.type().get(info_type) != SUCCESS) return false;
      if (info_type != od::json_type::object) return true;
      return for_each_field(v, [&](std::string_view info_key, od::value& t) {
        if (info_key != "total_token_usage") return true;
        CodexTotals totals;
        if (read_totals(t, totals) == Totals::read) out.totals = totals;
        else out.totals.reset();
        return true;
      });
    }
    return true;
  });
}

}  // namespace

struct LineParser::Impl {
  // Kept across lines so that its buffers are reused. The open document works inside it, so one
  // `LineParser` can handle only one line at a time.
  od::parser parser;
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying `impl_` needs the complete `Impl`.
LineParser::~LineParser() = default;

// `capacity` counts the readable bytes from the start of `line` and must cover the line plus the
// padding, or simdjson refuses it. Members that are absent leave `out` unchanged, so pass a fresh
// record for each line.
bool LineParser::claude(std::string_view line, std::size_t capacity, ClaudeLine& out) {
  od::document doc;
  if (impl_->parser.iterate(line.data(), line.size(), capacity).get(doc) != SUCCESS) return false;
  Seen seen;
  const bool read = for_each_field(doc, [&](std::string_view key, od::value& v) {
    if (key == "type") return seen.first(0) && read_text(v, out.type);
    if (key == "requestId") return seen.first(1) && read_text(v, out.request_id);
    if (key == "isSidechain") return seen.first(2) && read_flag(v, out.is_sidechain);
    if (key == "timestamp") return seen.first(3) && read_text(v, out.timestamp);
    if (key == "cwd") return seen.first(4) && read_path(v, out.cwd);
    if (key == "message") return seen.first(5) && read_record(v, out.message, read_claude_message);
    return true;
  });
  // The walk ends at the closing brace, so a line like `{"type":"a"} x` is only caught by the
  // second test.
  return read && at_end(doc);
}

bool LineParser::codex(std::string_view line, std::size_t capacity, CodexLine& out) {
  od::document doc;
  if (impl_->parser.iterate(line.data(), line.size(), capacity).get(doc) != SUCCESS) return false;
  Seen seen;
  const bool read = for_each_field(doc, [&](std::string_view key, od::value& v) {
    if (key == "timestamp") return seen.first(0) && read_text(v, out.timestamp);
    if (key == "type") return seen.first(1) && read_text(v, out.type);
    if (key == "payload") {
      // At this level a repeated key refuses the line, unlike inside the payload, where the last
      // one counts.
      if (!seen.first(2)) return false;
      bool null = false;
      if (!is_null(v, null)) return false;
      if (null) {
        out.payload.reset();
        return true;
      }
      CodexPayload payload;
      if (!read_codex_payload(v, payload)) return false;
      out.payload = std::move(payload);
      return true;
    }
    return true;
  });
  return read && at_end(doc);
}

}  // namespace quorvel::adapters::usage::detail
