// The update feed: asking it and reading it.
#include "quorvel/adapters/compat.h"
#include "quorvel/desktop/updater.h"

namespace quorvel::desktop::updater {
namespace {

// Gives the reading errors one opening: for a missing address the whole text is: the update feed
// can't be read: "url" is missing.
std::string unreadable(std::string_view why) { return "the update feed can't be read: " + std::string(why); }

// The text under `key` of `object`: none when absent or null when `optional`, else an error.
ops::TextResult<std::optional<std::string>> text_at(const core::Json& object, const char* key, bool optional) {
  const auto found = object.find(key);
  // A null counts as absent, so optional notes may be left out or written as null. A value of
  // another type is an error even when optional.
  if (found == object.end() || found->is_null()) {
    if (optional) return std::optional<std::string>();
    return unreadable(std::string("\"") + key + "\" is missing");
  }
  if (!found->is_string()) return unreadable(std::string("\"") + key + "\" is " + core::json_kind(*found));
  return std::optional<std::string>(found->get<std::string>());
}

// The text under `key`, which must be there.
ops::TextResult<void> take_text(const core::Json& object, const char* key, std::string& into) {
  auto text = TRY(text_at(object, key, false));
  // There is a text to take here: with `optional` false, an absent one has already returned as an
  // error.
  into = std::move(*text);
  return {};
}

// The platform entry's address and signature.
ops::TextResult<void> read_entry(const core::Json& feed, Update& update) {
  // Fills `update` as it goes, so an error can leave it half filled; `read_feed` then returns the
  // error and drops it.
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return unreadable("\"platforms\" is not an object");
  const auto entry = platforms->find(std::string(platform()));
  // Worded apart from the others because the feed itself was readable; it just offers nothing for
  // this platform.
  if (entry == platforms->end()) return "the update feed has no entry for " + std::string(platform());
  if (!entry->is_object()) return unreadable("the entry for " + std::string(platform()) + " is not an object");
  TRY(take_text(*entry, "url", update.url));
  TRY(take_text(*entry, "signature", update.signature));
  const auto size = entry->find("size");
  // The size may be left out, and `update.size` then keeps the value it came with.
  if (size == entry->end() || size->is_null()) return {};
  // A negative number or a fraction, such as -1 or 1.5, is refused here.
  if (!size->is_number_unsigned()) return unreadable("\"size\" is not a number of bytes");
  update.size = size->get<std::uint64_t>();
  return {};
}

}  // namespace

// Fixed when the program is built, and used as the key under "platforms", so the feed must spell
// it exactly like this.
std::string_view platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

void write_json(core::JsonWriter& w, const UpdateInfo& info) {
  w.begin_object();
  w.key("current").string(info.current);
  w.key("enabled").boolean(info.enabled);
  w.key("available").optional_string(info.available);
  w.key("notes").optional_string(info.notes);
  w.key("error").optional_string(info.error);
  w.end_object();
}

// An empty result means there is nothing newer; an error means the feed could not be used.
ops::TextResult<std::optional<Update>> read_feed(std::string_view text, std::string_view current) {
  auto parsed = core::parse_strict(text);
  if (!parsed) return unreadable(parsed.error().message());
  const core::Json& feed = *parsed;
  if (!feed.is_object()) return unreadable("it is not a JSON object");
  Update update;
  TRY(take_text(feed, "version", update.version));
  update.notes = TRY(text_at(feed, "notes", true));
  // An equal or older version ends here, before the platforms are read. A feed without an entry
  // for this platform is therefore an error only when it announces a newer version.
  if (adapters::compat::compare(update.version, current) <= 0) return std::optional<Update>();
  TRY(read_entry(feed, update));
  return std::optional<Update>(std::move(update));
}

// A feed address in `seams` takes the place of the configured one. A failed fetch returns its own
// error, and nothing is parsed.
ops::TextResult<std::optional<Update>> find(const shell::AppConfig& config, const UpdaterSeams& seams) {
  const std::string& address = seams.feed ? *seams.feed : config.update_feed;
  auto body = TRY(fetch_feed(address, seams.transport));
  return read_feed(body.bytes, config.version);
}

}  // namespace quorvel::desktop::updater
