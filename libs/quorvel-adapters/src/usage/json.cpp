// The short-key JSON forms of the usage records, written directly in declaration order and read
// back from the generic value.

#include <charconv>
#include <cmath>
#include <limits>

#include "quorvel/adapters/usage.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "usage/plain_json.h"

namespace quorvel::adapters::usage {

namespace {

using core::Json;

// Appends JSON text; the first text that is not valid UTF-8 sticks as the failure.
class Writer {
 public:
  // Does no quoting and adds no comma, so it may only be given finished JSON pieces such as
  // braces, literals and separators.
  Writer& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  // Adds the comma itself by looking at the last byte written: after `{` the key is the first
  // member, after anything else a comma is due. Some text must therefore already be there, which
  // the opening `raw("{")` of each record ensures. The name goes out unescaped, so it has to be a
  // fixed name with no quote, backslash or control character.
  Writer& key(std::string_view name) {
    if (out_.back() != '{') out_ += ',';
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return *this;
  }
  // Tries the cheap check first, then validates, then escapes. Text that is not UTF-8 appends
  // nothing and only records `failure`; the chain of calls carries on, and `finish` reports it at
  // the end.
  Writer& text(std::string_view value, std::string_view failure = core::kInvalidUtf8Text) {
    if (plain(value)) {
      // Model names and most folders are such text; the general escaper makes a JSON value and
      // two strings for each.
      out_ += '"';
      out_ += value;
      out_ += '"';
      return *this;
    }
    if (!core::text::is_valid_utf8(value)) {
      if (!failure_) failure_ = std::string(failure);
      return *this;
    }
    out_ += core::json_quote(value);
    return *this;
  }
  Writer& unsigned_integer(std::uint64_t n) { return chars(n); }
  Writer& integer(std::int64_t n) { return chars(n); }
  Writer& boolean(bool b) { return raw(b ? "true" : "false"); }
  // Shortest text that reads back to the same value; null for a value that is not finite.
  Writer& number(double d) { return std::isfinite(d) ? chars(d) : raw("null"); }
  // Both no value and a value that is not finite come out as null, so a reader can't tell them
  // apart.
  Writer& optional_number(const std::optional<double>& d) { return d ? number(*d) : raw("null"); }

  Writer& tokens(const Tokens& t) {
    raw("{");
    key("i").unsigned_integer(t.i);
    key("w5").unsigned_integer(t.w5);
    key("w1").unsigned_integer(t.w1);
    key("r").unsigned_integer(t.r);
    key("o").unsigned_integer(t.o);
    key("s").unsigned_integer(t.s);
    return raw("}");
  }
  Writer& entry(const Entry& e) {
    raw("{");
    key("k").unsigned_integer(e.k);
    key("m").text(e.m);
    key("f").boolean(e.f);
    key("sub").boolean(e.sub);
    key("t").integer(e.t);
    key("n").tokens(e.n);
    return raw("}");
  }
  Writer& file(const FileUsage& f) {
    raw("{");
    key("cwd");
    // The path's bytes are used as they stand, so a folder name that is not UTF-8 fails the whole
    // record, with the path message instead of the text one.
    if (f.cwd) text(f.cwd->native(), core::kInvalidUtf8Path);
    else raw("null");
    key("entries").raw("[");
    for (std::size_t i = 0; i < f.entries.size(); ++i) {
      if (i > 0) raw(",");
      entry(f.entries[i]);
    }
    return raw("]}");
  }
  Writer& model(const ModelUsage& m) {
    raw("{");
    key("tokens").tokens(m.tokens);
    key("cost_usd").optional_number(m.cost_usd);
    return raw("}");
  }
  Writer& usage(const Usage& u) {
    raw("{");
    key("tokens").tokens(u.tokens);
    key("cost_usd").number(u.cost_usd);
    key("recent_cost_usd").number(u.recent_cost_usd);
    key("recent_tokens").unsigned_integer(u.recent_tokens);
    key("subagent_cost_usd").number(u.subagent_cost_usd);
    key("unpriced_tokens").unsigned_integer(u.unpriced_tokens);
    key("by_model").raw("{");
    // Model names are data and need the escaping of `text`, which adds no comma as `key` does;
    // `first` keeps track of the separator here instead.
    bool first = true;
    for (const auto& [name, m] : u.by_model) {  // std::map orders by bytes
      if (!first) raw(",");
      first = false;
      text(name).raw(":").model(m);
    }
    raw("}");
    key("last_at_ms").integer(u.last_at_ms);
    return raw("}");
  }

  // Call it once, as the last step, since it moves the text out. A recorded failure wins over the
  // text, which then lacks the value that failed.
  core::Result<std::string> finish() {
    if (failure_) return core::Error::serialization(*failure_);
    return std::move(out_);
  }

 private:
  // Printable ASCII that needs no escape: the quoted text is the text itself.
  static bool plain(std::string_view value) {
    // Bytes of 0x80 and up are refused whether `char` is signed or not: as negative numbers they
    // fall below 0x20, as positive ones they lie above 0x7e.
    for (const char c : value) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
  }

  template <class T>
  Writer& chars(T value) {
    // Room enough for each type passed in: a 64-bit integer takes at most 20 characters, and the
    // shortest form of a double at most 24, as in `-1.7976931348623157e+308`.
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
    return *this;
  }

  std::string out_;
  // Set at most once, so the message is that of the first bad text in writing order.
  std::optional<std::string> failure_;
};

core::Error wrong(std::string_view record, std::string_view key, std::string_view want, const Json& got) {
  return core::Error::serialization(std::string(record) + " `" + std::string(key) + "` must be " + std::string(want) +
                                    ", not " + core::json_kind(got));
}

core::Error missing(std::string_view record, std::string_view key) {
  return core::Error::serialization(std::string(record) + " lacks `" + std::string(key) + "`");
}

// For required keys. The pointer leads into `object`, so it must not outlive it; the callers use
// it while the parsed value is still in scope.
core::Result<const Json*> member(const Json& object, std::string_view record, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return missing(record, key);
  return &*it;
}

core::Result<void> expect_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return core::Error::serialization(std::string(record) + " must be a map, not " +
                                                            core::json_kind(value));
  return {};
}

// Nothing is converted: a negative number, or one with a fraction such as `3.0`, is refused.
core::Result<std::uint64_t> read_unsigned(const Json& v, std::string_view record, std::string_view key) {
  if (!v.is_number_unsigned()) return wrong(record, key, "an unsigned integer", v);
  return v.get<std::uint64_t>();
}

core::Result<std::int64_t> read_signed(const Json& v, std::string_view record, std::string_view key) {
  // The integer test also holds for unsigned values, so these are shut out here and get the range
  // check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  // Non-negative numbers may be held as unsigned. 9223372036854775807 still fits and is cast;
  // 9223372036854775808 would turn negative, so it falls through to the error.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return wrong(record, key, "a signed integer", v);
}

core::Result<bool> read_bool(const Json& v, std::string_view record, std::string_view key) {
  if (!v.is_boolean()) return wrong(record, key, "a boolean", v);
  return v.get<bool>();
}

// A number written by `Writer::number`: null stands for a value that was not finite.
core::Result<std::optional<double>> read_number(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_null()) return std::optional<double>();
  // Whole numbers must pass as well, because the writer's shortest form of 5.0 is `5`, which reads
  // back as an integer.
  if (!v.is_number()) return wrong(record, key, "a number", v);
  return std::optional<double>(v.get<double>());
}

// For fields with no empty state: null becomes NaN, so an infinity that was written comes back as
// NaN and not as infinity.
core::Result<double> read_plain_number(const Json& v, std::string_view record, std::string_view key) {
  std::optional<double> n = TRY(read_number(v, record, key));
  return n.value_or(std::numeric_limits<double>::quiet_NaN());
}

core::Result<Tokens> read_tokens(const Json& v) {
  TRY(expect_object(v, "Tokens"));
  Tokens t;
  // Pairs each key with the address of its counter so that one loop reads them all; the first pair
  // is spelled out to fix the element type of the list. A key that is absent leaves its counter at
  // the default, and keys not listed here are ignored.
  for (auto [name, slot] : {std::pair{"i", &t.i}, {"w5", &t.w5}, {"w1", &t.w1}, {"r", &t.r}, {"o", &t.o}, {"s", &t.s}}) {
    auto it = v.find(name);
    if (it != v.end()) *slot = TRY(read_unsigned(*it, "Tokens", name));
  }
  return t;
}

// `m` and `n` are required; a missing `k`, `f`, `sub` or `t` keeps its default.
core::Result<Entry> read_entry(const Json& v) {
  TRY(expect_object(v, "Entry"));
  Entry e;
  if (auto it = v.find("k"); it != v.end()) e.k = TRY(read_unsigned(*it, "Entry", "k"));
  // The lookup comes first, so an absent `m` is reported as lacking and one of another kind as
  // wrong.
  const Json& m = *TRY(member(v, "Entry", "m"));
  if (!m.is_string()) return wrong("Entry", "m", "a string", m);
  e.m = m.get<std::string>();
  if (auto it = v.find("f"); it != v.end()) e.f = TRY(read_bool(*it, "Entry", "f"));
  if (auto it = v.find("sub"); it != v.end()) e.sub = TRY(read_bool(*it, "Entry", "sub"));
  if (auto it = v.find("t"); it != v.end()) e.t = TRY(read_signed(*it, "Entry", "t"));
  // Only the presence of `n` is required; an empty map is accepted and leaves the default counts.
  e.n = TRY(read_tokens(*TRY(member(v, "Entry", "n"))));
  return e;
}

core::Result<ModelUsage> read_model(const Json& v) {
  TRY(expect_object(v, "ModelUsage"));
  ModelUsage m;
  m.tokens = TRY(read_tokens(*TRY(member(v, "ModelUsage", "tokens"))));
  // The key must be there, but null is a proper value and reads as no cost.
  m.cost_usd = TRY(read_number(*TRY(member(v, "ModelUsage", "cost_usd")), "ModelUsage", "cost_usd"));
  return m;
}

}  // namespace

// The `Writer` is a temporary that lives to the end of the full expression, so the references its
// methods return stay good until `finish` hands back a string of its own.
core::Result<std::string> to_json(const Tokens& tokens) { return Writer().tokens(tokens).finish(); }
core::Result<std::string> to_json(const Entry& entry) { return Writer().entry(entry).finish(); }
core::Result<std::string> to_json(const FileUsage& file) { return Writer().file(file).finish(); }
core::Result<std::string> to_json(const ModelUsage& model) { return Writer().model(model).finish(); }
core::Result<std::string> to_json(const Usage& usage) { return Writer().usage(usage).finish(); }

core::Result<FileUsage> file_usage_from_json(std::string_view text) {
  // The usage cache reads many of these at a time; the text this program wrote takes the quick way.
  if (auto plain = detail::read_plain_file_usage(text)) return std::move(*plain);
  // Text the quick reader does not take ends up here, and the errors that name a record and a key
  // come from this slower way. `v` must stay alive to the end, as the references below point into
  // it.
  const Json v = TRY(core::parse_strict(text));
  TRY(expect_object(v, "FileUsage"));
  FileUsage file;
  // A missing `cwd` is no working folder, as null is.
  if (auto cwd = v.find("cwd"); cwd != v.end()) {
    if (cwd->is_string()) file.cwd = std::filesystem::path(cwd->get<std::string>());
    else if (!cwd->is_null()) return wrong("FileUsage", "cwd", "a string or null", *cwd);
  }
  const Json& entries = *TRY(member(v, "FileUsage", "entries"));
  if (!entries.is_array()) return wrong("FileUsage", "entries", "a sequence", entries);
  file.entries.reserve(entries.size());
  // One bad entry fails the whole file record; entries read before it are not returned.
  for (const Json& e : entries) file.entries.push_back(TRY(read_entry(e)));
  return file;
}

// Stricter than the reading of an entry: each key of the top level is required, and the first one
// that is absent or of the wrong kind ends the read with an error naming it.
core::Result<Usage> usage_from_json(std::string_view text) {
  const Json v = TRY(core::parse_strict(text));
  TRY(expect_object(v, "Usage"));
  Usage u;
  u.tokens = TRY(read_tokens(*TRY(member(v, "Usage", "tokens"))));
  // Read with the NaN form because the writer puts null for a total that is not finite, and such a
  // record must still load.
  u.cost_usd = TRY(read_plain_number(*TRY(member(v, "Usage", "cost_usd")), "Usage", "cost_usd"));
  u.recent_cost_usd = TRY(read_plain_number(*TRY(member(v, "Usage", "recent_cost_usd")), "Usage", "recent_cost_usd"));
  u.recent_tokens = TRY(read_unsigned(*TRY(member(v, "Usage", "recent_tokens")), "Usage", "recent_tokens"));
  u.subagent_cost_usd =
      TRY(read_plain_number(*TRY(member(v, "Usage", "subagent_cost_usd")), "Usage", "subagent_cost_usd"));
  u.unpriced_tokens = TRY(read_unsigned(*TRY(member(v, "Usage", "unpriced_tokens")), "Usage", "unpriced_tokens"));
  const Json& models = *TRY(member(v, "Usage", "by_model"));
  if (!models.is_object()) return wrong("Usage", "by_model", "a map", models);
  for (const auto& [name, m] : models.items()) u.by_model.emplace(name, TRY(read_model(m)));
  u.last_at_ms = TRY(read_signed(*TRY(member(v, "Usage", "last_at_ms")), "Usage", "last_at_ms"));
  return u;
}

}  // namespace quorvel::adapters::usage
