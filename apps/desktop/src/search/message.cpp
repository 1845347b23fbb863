/*
 * Turns one line of JSON into a message ready for matching. The parse keeps a document in the
 * parser, and the probe and the two message readers then walk that document without changing it.
 * Both readers settle the role from their own layout, then share one routine for text, time and
 * folder. The next parse overwrites the document, so what is handed out must not point into it.
 */
#include "search/message.h"

#include <simdjson.h>

#include "quorvel/adapters/util.h"

namespace quorvel::desktop::search {

namespace {

namespace dom = simdjson::dom;

// Walks the whole object without stopping at a match, so that a later duplicate replaces an
// earlier one. A value that is no object gives the same empty result as a missing key.
std::optional<dom::element> member(dom::element value, std::string_view key) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<dom::element> found;
  for (dom::key_value_pair field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

// The view points into the parser's document and is good only until the next parse.
std::optional<std::string_view> string_member(dom::element value, std::string_view key) {
  std::optional<dom::element> found = member(value, key);
  std::string_view text;
  if (!found || found->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// Returns the literals, not the view passed in: the role is kept as a view in the message and so
// outlives the document.
std::optional<std::string_view> role_of(std::optional<std::string_view> text) {
  if (text == "user") return "user";
  if (text == "assistant") return "assistant";
  return std::nullopt;
}

bool is_text_item(std::optional<std::string_view> type) {
  return type == "text" || type == "input_text" || type == "output_text";
}

// A string content whole; of an array, the texts of its text items joined with line feeds (tool
// calls, tool results, reasoning and images are left out).
std::string text_of(dom::element content) {
  std::string_view whole;
  if (content.get_string().get(whole) == simdjson::SUCCESS) return std::string(whole);
  dom::array items;
  if (content.get_array().get(items) != simdjson::SUCCESS) return {};
  std::string text;
  bool first = true;
  for (dom::element item : items) {
    if (!is_text_item(string_member(item, "type"))) continue;
    std::optional<std::string_view> piece = string_member(item, "text");
    if (!piece) continue;
    // Asks for the first piece, not for empty text, so an empty piece keeps its line: "a", "" and
    // "b" give "a\n\nb".
    if (!first) text += '\n';
    text += *piece;
    first = false;
  }
  return text;
}

// Time and folder come from the outer line, also when the content lies deeper; a line without them
// is still a message.
std::optional<LineMessage> message_of(dom::element line, std::string_view role, std::optional<dom::element> content) {
  if (!content) return std::nullopt;
  LineMessage message;
  message.role = role;
  message.text = text_of(*content);
  if (message.text.empty()) return std::nullopt;
  if (std::optional<std::string_view> at = string_member(line, "timestamp")) {
    message.at_ms = adapters::util::parse_iso8601_ms(*at);
  }
  if (std::optional<std::string_view> cwd = string_member(line, "cwd")) message.cwd = std::string(*cwd);
  return message;
}

}  // namespace

struct LineParser::Impl {
  dom::parser parser;
  dom::element line;
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
LineParser::~LineParser() = default;

bool LineParser::parse(std::string_view line, std::size_t capacity) {
  // Read in place where the padding the parser reads past the end is there; else it copies.
  const bool padded = capacity >= line.size() + simdjson::SIMDJSON_PADDING;
  // A line of 100 bytes is read in place from a capacity of 164 and copied at 163.
  return impl_->parser.parse(line.data(), line.size(), !padded).get(impl_->line) == simdjson::SUCCESS;
}

std::optional<Probe> LineParser::probe() const {
  // Checked first, since the lookup below cannot tell a line that is no object from one without
  // the key.
  if (!impl_->line.is_object()) return std::nullopt;
  std::optional<dom::element> id = member(impl_->line, "sessionId");
  if (!id || id->is_null()) return Probe{};
  std::string_view text;
  if (id->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return Probe{std::string(text)};
}

std::optional<LineMessage> LineParser::claude_message() const {
  const dom::element line = impl_->line;
  std::optional<std::string_view> role = role_of(string_member(line, "type"));
  if (!role) return std::nullopt;
  std::optional<dom::element> message = member(line, "message");
  return message_of(line, *role, message ? member(*message, "content") : std::nullopt);
}

std::optional<LineMessage> LineParser::codex_message() const {
  const dom::element line = impl_->line;
  std::optional<dom::element> payload = member(line, "payload");
  // An absent type compares unequal, so it is refused like a wrong one.
  if (!payload || string_member(line, "type") != "response_item") return std::nullopt;
  if (string_member(*payload, "type") != "message") return std::nullopt;
  std::optional<std::string_view> role = role_of(string_member(*payload, "role"));
  if (!role) return std::nullopt;
  return message_of(line, *role, member(*payload, "content"));
}

}  // namespace quorvel::desktop::search
