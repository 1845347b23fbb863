// Property lists through libplist, plus the two facts libplist hides: a key the top-level
// dictionary names twice (libplist keeps the last) and text after the closing tag (ignored).

#include "quorvel/core/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

#include "plist_scan.h"

namespace quorvel::core::plist {
namespace {

// Seconds from the Unix epoch to the start of 2001 in UTC, where property list dates begin
// counting.
constexpr double kUnixOf2001 = 978307200.0;

// Frees a whole libplist tree through its root, so it may own only roots, not nodes that belong to
// a parent.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Owned = std::unique_ptr<void, PlistFree>;

// libplist's tree as our own. `depth` counts the containers around `node`; the bytes were
// measured before libplist read them, and a tree deeper than they allow is refused all the same,
// so the recursion stays within `kMaxDepth` levels.
Result<Value> convert(plist_t node, int depth) {
  Value v;
  const plist_type type = plist_get_node_type(node);
  // The root is converted at depth 0, so at most `kMaxDepth` containers nest; a plain value inside
  // the deepest one still passes.
  if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= kMaxDepth)
    return nested_too_deep();
  switch (type) {
    case PLIST_BOOLEAN: {
      v.type = Type::boolean;
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      v.boolean = b != 0;
      break;
    }
    case PLIST_UINT: {
      v.type = Type::integer;
      std::uint64_t n = 0;
      plist_get_uint_val(node, &n);
      // libplist keeps negative numbers as their two's complement.
      v.integer = static_cast<std::int64_t>(n);
      break;
    }
    case PLIST_REAL:
      v.type = Type::real;
      plist_get_real_val(node, &v.real);
      break;
    case PLIST_STRING:
    case PLIST_KEY: {
      v.type = Type::string;
      std::uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      if (p) v.text.assign(p, length);
      break;
    }
    case PLIST_DATA: {
      v.type = Type::data;
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      // Data shares the `text` field with strings and is copied by length, so zero bytes inside it
      // are kept.
      if (p) v.text.assign(p, length);
      break;
    }
    case PLIST_DATE: {
      v.type = Type::date;
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds since 2001 with the fraction in one number: 10 and 500000 become 10.5.
      v.real = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
      break;
    }
    case PLIST_UID: {
      v.type = Type::uid;
      std::uint64_t n = 0;
      plist_get_uid_val(node, &n);
      // A value too large for the signed field is held at its maximum instead of turning negative.
      v.integer = static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
      break;
    }
    case PLIST_ARRAY: {
      v.type = Type::array;
      std::uint32_t n = plist_array_get_size(node);
      v.items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) v.items.push_back(TRY(convert(plist_array_get_item(node, i), depth + 1)));
      break;
    }
    case PLIST_DICT: {
      v.type = Type::dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      while (it) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          // The key is the caller's copy to free, on this exit as well as after `name` is made.
          std::free(key);
          break;
        }
        std::string name = key ? std::string(key) : std::string();
        std::free(key);
        auto value = convert(item, depth + 1);
        // TRY would return past the `free` of the iterator, so the failure is handled by hand.
        if (!value) {
          std::free(it);
          return std::move(value).error();
        }
        v.entries.emplace_back(std::move(name), std::move(value).value());
      }
      std::free(it);
      break;
    }
    default:
      v.type = Type::string;
      break;
  }
  return v;
}

// Lists a repeated key once however often it recurs: a, b, a, a leaves a and b in `seen` and a in
// `repeated`.
void note_key(std::vector<std::string>& seen, std::vector<std::string>& repeated, std::string key) {
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
    if (std::find(repeated.begin(), repeated.end(), key) == repeated.end()) repeated.push_back(std::move(key));
  } else {
    seen.push_back(std::move(key));
  }
}

// Builds the libplist tree that `write` serialises, the reverse of `convert`. An array or
// dictionary takes ownership of each item added, so the caller frees just the node returned.
plist_t build(const Value& v) {
  switch (v.type) {
    case Type::boolean:
      return plist_new_bool(v.boolean ? 1 : 0);
    case Type::integer:
      return plist_new_uint(static_cast<std::uint64_t>(v.integer));
    case Type::real:
      return plist_new_real(v.real);
    case Type::string:
      return plist_new_string(v.text.c_str());
    case Type::data:
      return plist_new_data(v.text.data(), v.text.size());
    case Type::date: {
      // Rounding down keeps the microseconds from going negative before 2001: -1.25 becomes -2
      // seconds and 750000 microseconds.
      double whole = std::floor(v.real);
      return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>((v.real - whole) * 1e6));
    }
    case Type::uid:
      return plist_new_uid(static_cast<std::uint64_t>(v.integer));
    case Type::array: {
      plist_t a = plist_new_array();
      for (const auto& item : v.items) plist_array_append_item(a, build(item));
      return a;
    }
    case Type::dict: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : v.entries) plist_dict_set_item(d, key.c_str(), build(item));
      return d;
    }
  }
  return plist_new_dict();
}

}  // namespace

// Returns the first entry with that key, or null when there is none or this is no dictionary. The
// pointer reaches into `entries` and lasts only while they stay unchanged.
const Value* Value::find(std::string_view key) const {
  if (type != Type::dict) return nullptr;
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::string* Value::find_string(std::string_view key) const {
  const Value* v = find(key);
  return v && v->type == Type::string ? &v->text : nullptr;
}

Result<Document> parse(std::string_view bytes) {
  // libplist takes the length as 32 bits, so a larger input would be cut by the casts below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error::serialization("not a property list");
  }
  Document doc;
  bool binary = bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00";
  // libplist builds and frees its tree by recursion: a deep document never reaches it.
  const Outline outline = TRY(binary ? outline_binary(bytes) : outline_xml(bytes));
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  } else {
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  }
  // Owned from here on, so the tree is freed also when `convert` fails and TRY returns.
  Owned owned(raw);
  if (!raw) return Error::serialization("not a property list");
  doc.root = TRY(convert(raw, 0));
  doc.format = binary ? Format::binary : Format::xml;
  doc.text_after_end = outline.text_after_end;
  // Repeats come from the outline's keys, since the converted tree has already lost them.
  std::vector<std::string> seen;
  for (const std::string& key : outline.top_keys) note_key(seen, doc.repeated_top_keys, key);
  return doc;
}

Result<Document> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a named pipe with no writer would hang before the file type can be
  // checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error::io(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the descriptor, so the type and size belong to the file being read even if the path
  // is replaced.
  if (::fstat(fd, &st) != 0) return Error::io(path, errno);
  if (!S_ISREG(st.st_mode)) return Error::io(path, EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Error::io(path, EFBIG);
  std::string bytes;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io(path, errno);
    }
    if (n == 0) break;
    // The file can grow after fstat, so the limit is checked again before each append.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return Error::io(path, EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return parse(bytes);
}

std::string iso8601(double seconds_since_2001) {
  // Rounding down makes a fraction fall in the second it belongs to: -0.5 gives
  // 2000-12-31T23:59:59Z.
  double unix_seconds = std::floor(seconds_since_2001) + kUnixOf2001;
  // Outside years 1 to 9999 no ISO text exists; keep the reference date rather than wrap.
  if (!std::isfinite(unix_seconds) || unix_seconds < -62135596800.0 || unix_seconds > 253402300799.0) {
    unix_seconds = kUnixOf2001;
  }
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::string write(const Value& value, Format format) {
  Owned root(build(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == Format::binary) {
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
  } else {
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
  }
  // The text is copied before libplist's buffer goes back to the matching free function; no buffer
  // gives an empty string.
  std::string text(out ? out : "", out ? length : 0);
  if (out) {
    if (format == Format::binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
  }
  return text;
}

}  // namespace quorvel::core::plist
