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

namespace quorvel::core::plist {
namespace {

constexpr double kUnixOf2001 = 978307200.0;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Owned = std::unique_ptr<void, PlistFree>;

Value convert(plist_t node) {
  Value v;
  switch (plist_get_node_type(node)) {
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
      if (p) v.text.assign(p, length);
      break;
    }
    case PLIST_DATE: {
      v.type = Type::date;
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      v.real = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
      break;
    }
    case PLIST_UID: {
      v.type = Type::uid;
      std::uint64_t n = 0;
      plist_get_uid_val(node, &n);
      v.integer = static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
      break;
    }
    case PLIST_ARRAY: {
      v.type = Type::array;
      std::uint32_t n = plist_array_get_size(node);
      v.items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) v.items.push_back(convert(plist_array_get_item(node, i)));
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
          std::free(key);
          break;
        }
        v.entries.emplace_back(key ? std::string(key) : std::string(), convert(item));
        std::free(key);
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

// ---- XML: the keys of the top-level dictionary and what follows the top-level value ----

std::string decode_entities(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) {
      out += raw.substr(i);
      break;
    }
    std::string_view name = raw.substr(i + 1, end - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (!name.empty() && name[0] == '#') {
      unsigned long code = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                               ? std::strtoul(std::string(name.substr(2)).c_str(), nullptr, 16)
                               : std::strtoul(std::string(name.substr(1)).c_str(), nullptr, 10);
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      out.append(raw.substr(i, end - i + 1));
    }
    i = end;
  }
  return out;
}

void note_key(std::vector<std::string>& seen, std::vector<std::string>& repeated, std::string key) {
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
    if (std::find(repeated.begin(), repeated.end(), key) == repeated.end()) repeated.push_back(std::move(key));
  } else {
    seen.push_back(std::move(key));
  }
}

// Walks the tags: depth 0 is inside <plist>, where exactly one value may stand.
void scan_xml(std::string_view text, Document& doc) {
  std::vector<std::string> seen;
  int depth = -1;  // -1: before <plist>
  int values_at_top = 0;
  bool top_is_dict = false;
  bool after_plist = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      if (after_plist && !std::isspace(static_cast<unsigned char>(text[i]))) doc.text_after_end = true;
      if (depth == 0 && values_at_top > 0 && !std::isspace(static_cast<unsigned char>(text[i]))) {
        doc.text_after_end = true;
      }
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      std::size_t end = text.find("-->", i + 4);
      i = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      std::size_t end = text.find("]]>", i + 9);
      if (after_plist) doc.text_after_end = true;
      i = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) break;
    std::string_view tag = text.substr(i + 1, close - i - 1);
    std::size_t next = close + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') {
      i = next;
      continue;
    }
    if (after_plist) {
      doc.text_after_end = true;
      i = next;
      continue;
    }
    bool closing = tag[0] == '/';
    bool self_closing = tag.back() == '/';
    std::string_view name = tag.substr(closing ? 1 : 0);
    name = name.substr(0, name.find_first_of(" \t\r\n/"));
    if (name == "plist") {
      if (closing) {
        after_plist = true;
        depth = -1;
      } else if (!self_closing) {
        depth = 0;
      }
      i = next;
      continue;
    }
    if (depth < 0) {
      // A value without the <plist> wrapper: treat the document itself as the wrapper.
      depth = 0;
    }
    if (closing) {
      if (name == "dict" || name == "array") --depth;
      i = next;
      continue;
    }
    if (depth == 0) {
      ++values_at_top;
      if (values_at_top > 1) doc.text_after_end = true;
      else top_is_dict = name == "dict";
    }
    if (name == "key" && !self_closing && depth == 1 && top_is_dict && values_at_top == 1) {
      std::size_t end = text.find("</key>", next);
      if (end == std::string_view::npos) break;
      note_key(seen, doc.repeated_top_keys, decode_entities(text.substr(next, end - next)));
      i = end + 6;
      continue;
    }
    if ((name == "dict" || name == "array") && !self_closing) {
      ++depth;
    } else if (!self_closing) {
      // A scalar: skip to its closing tag so its text is not taken for stray text.
      std::string closing_tag = "</" + std::string(name) + ">";
      std::size_t end = text.find(closing_tag, next);
      i = end == std::string_view::npos ? text.size() : end + closing_tag.size();
      continue;
    }
    i = next;
  }
}

// ---- binary: the keys of the top-level dictionary ----

std::optional<std::uint64_t> be(std::string_view bytes, std::size_t at, std::size_t width) {
  if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

void scan_binary(std::string_view b, Document& doc) {
  if (b.size() < 8 + 32) return;
  std::size_t t = b.size() - 32;
  std::size_t offset_size = static_cast<unsigned char>(b[t + 6]);
  std::size_t ref_size = static_cast<unsigned char>(b[t + 7]);
  auto count = be(b, t + 8, 8), top = be(b, t + 16, 8), table = be(b, t + 24, 8);
  if (!count || !top || !table || *top >= *count) return;
  auto object_at = [&](std::uint64_t index) -> std::optional<std::size_t> {
    if (index >= *count || *table > b.size()) return std::nullopt;
    if (index > (b.size() - *table) / std::max<std::size_t>(offset_size, 1)) return std::nullopt;
    auto off = be(b, static_cast<std::size_t>(*table + index * offset_size), offset_size);
    if (!off || *off >= b.size()) return std::nullopt;
    return static_cast<std::size_t>(*off);
  };
  // A marker's length: the low nibble, or an integer object after it when that is 0xF.
  auto length_of = [&](std::size_t at, std::size_t& body) -> std::optional<std::uint64_t> {
    unsigned marker = static_cast<unsigned char>(b[at]);
    body = at + 1;
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    if (body >= b.size()) return std::nullopt;
    unsigned int_marker = static_cast<unsigned char>(b[body]);
    if ((int_marker & 0xF0) != 0x10) return std::nullopt;
    std::size_t width = std::size_t{1} << (int_marker & 0x0F);
    auto n = be(b, body + 1, width);
    body += 1 + width;
    return n;
  };
  auto root = object_at(*top);
  if (!root || (static_cast<unsigned char>(b[*root]) & 0xF0) != 0xD0) return;
  std::size_t refs = 0;
  auto pairs = length_of(*root, refs);
  if (!pairs || *pairs > b.size()) return;
  std::vector<std::string> seen;
  for (std::uint64_t k = 0; k < *pairs; ++k) {
    auto ref = be(b, refs + static_cast<std::size_t>(k) * ref_size, ref_size);
    if (!ref) return;
    auto at = object_at(*ref);
    if (!at) return;
    unsigned kind = static_cast<unsigned char>(b[*at]) & 0xF0;
    std::size_t body = 0;
    auto n = length_of(*at, body);
    if (!n) return;
    std::string key;
    if (kind == 0x50) {
      if (body > b.size() || *n > b.size() - body) return;
      key.assign(b.substr(body, static_cast<std::size_t>(*n)));
    } else if (kind == 0x60) {
      if (body > b.size() || *n > (b.size() - body) / 2) return;
      // UTF-16 big-endian to UTF-8, surrogate pairs joined.
      for (std::uint64_t c = 0; c < *n; ++c) {
        std::uint32_t u = static_cast<std::uint32_t>(*be(b, body + static_cast<std::size_t>(c) * 2, 2));
        if (u >= 0xD800 && u < 0xDC00 && c + 1 < *n) {
          std::uint32_t low = static_cast<std::uint32_t>(*be(b, body + static_cast<std::size_t>(c + 1) * 2, 2));
          if (low >= 0xDC00 && low < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++c;
          }
        }
        if (u < 0x80) key += static_cast<char>(u);
        else if (u < 0x800) {
          key += static_cast<char>(0xC0 | (u >> 6));
          key += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
          key += static_cast<char>(0xE0 | (u >> 12));
          key += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          key += static_cast<char>(0x80 | (u & 0x3F));
        } else {
          key += static_cast<char>(0xF0 | (u >> 18));
          key += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
          key += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          key += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
    } else {
      continue;
    }
    note_key(seen, doc.repeated_top_keys, std::move(key));
  }
}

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
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error::serialization("not a property list");
  }
  Document doc;
  bool binary = bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00";
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  } else {
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  }
  Owned owned(raw);
  if (!raw) return Error::serialization("not a property list");
  doc.root = convert(raw);
  doc.format = binary ? Format::binary : Format::xml;
  if (binary) scan_binary(bytes, doc);
  else scan_xml(bytes, doc);
  return doc;
}

Result<Document> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error::io(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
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
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return Error::io(path, EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return parse(bytes);
}

std::string iso8601(double seconds_since_2001) {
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
  std::string text(out ? out : "", out ? length : 0);
  if (out) {
    if (format == Format::binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
  }
  return text;
}

}  // namespace quorvel::core::plist
