#include "usage/plain_json.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

namespace quorvel::adapters::usage::detail {

// Named apart: this file is compiled in one unit with the transcript line parser.
namespace plain {

namespace dom = simdjson::dom;
using simdjson::SUCCESS;

// The keys of one record seen so far, by their place in the record's key list.
class Seen {
 public:
  bool first(unsigned bit) {
    const std::uint32_t mask = 1u << bit;
    if (mask_ & mask) return false;
    mask_ |= mask;
    return true;
  }
  bool has(unsigned bit) const { return (mask_ >> bit) & 1u; }

 private:
  std::uint32_t mask_ = 0;
};

// Whether the text holds a number written "-0": the parser keeps it as the integer 0, while the
// strict reader takes it as signed and refuses it where an unsigned counter is due. Such a text
// is left to the strict reader, and so is one with "-0" in a string after a space, colon, comma
// or bracket ("/w/project-0" is not).
bool has_negative_zero(std::string_view text) {
  if (text.empty()) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '-', static_cast<std::size_t>(end - at))));) {
    const char before = at == begin ? ' ' : at[-1];
    ++at;
    if (at == end || *at != '0') continue;
    if (before != ' ' && before != '\t' && before != '\n' && before != '\r' && before != ':' && before != ',' &&
        before != '[')
      continue;  // inside a string: a number starts only after one of these
    if (at + 1 == end) return true;
    const char next = at[1];
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

bool read_counter(dom::element v, std::uint64_t& out) { return v.get_uint64().get(out) == SUCCESS; }

// The key's one-letter name, or 0: the keys of a record are told apart by their first byte and
// length, without a comparison call for each.
char short_key(std::string_view key) { return key.size() == 1 ? key[0] : '\0'; }

std::uint64_t* token_slot(std::string_view key, Tokens& out, unsigned& bit) {
  switch (key.size() == 2 && key[0] == 'w' ? key[1] + 256 : short_key(key)) {
    case 'i': return bit = 0, &out.i;
    case '5' + 256: return bit = 1, &out.w5;
    case '1' + 256: return bit = 2, &out.w1;
    case 'r': return bit = 3, &out.r;
    case 'o': return bit = 4, &out.o;
    case 's': return bit = 5, &out.s;
    default: return nullptr;
  }
}

bool read_tokens(dom::element v, Tokens& out) {
  dom::object object;
  if (v.get_object().get(object) != SUCCESS) return false;
  Seen seen;
  for (auto [key, value] : object) {
    unsigned bit = 0;
    std::uint64_t* slot = token_slot(key, out, bit);
    if (!slot || !seen.first(bit) || !read_counter(value, *slot)) return false;
  }
  return true;
}

bool read_entry_field(std::string_view key, dom::element value, Seen& seen, Entry& out) {
  switch (short_key(key)) {
    case 'k': return seen.first(0) && read_counter(value, out.k);
    case 'm': {
      std::string_view m;
      if (!seen.first(1) || value.get_string().get(m) != SUCCESS) return false;
      out.m.assign(m);
      return true;
    }
    case 'f': return seen.first(2) && value.get_bool().get(out.f) == SUCCESS;
    case 't': return seen.first(4) && value.get_int64().get(out.t) == SUCCESS;
    case 'n': return seen.first(5) && read_tokens(value, out.n);
    default: return key == "sub" && seen.first(3) && value.get_bool().get(out.sub) == SUCCESS;
  }
}

bool read_entry(dom::element v, Entry& out) {
  dom::object object;
  if (v.get_object().get(object) != SUCCESS) return false;
  Seen seen;
  for (auto [key, value] : object) {
    if (!read_entry_field(key, value, seen, out)) return false;
  }
  return seen.has(1) && seen.has(5);  // `m` and `n` are required
}

bool read_entries(dom::element v, std::vector<Entry>& out) {
  dom::array array;
  if (v.get_array().get(array) != SUCCESS) return false;
  out.reserve(array.size());
  for (dom::element e : array) {
    if (!read_entry(e, out.emplace_back())) return false;
  }
  return true;
}

bool read_cwd(dom::element v, std::optional<std::filesystem::path>& out) {
  if (v.is_null()) return true;
  std::string_view cwd;
  if (v.get_string().get(cwd) != SUCCESS) return false;
  out.emplace(std::string(cwd));
  return true;
}

bool read_file(dom::element v, FileUsage& out) {
  dom::object object;
  if (v.get_object().get(object) != SUCCESS) return false;
  Seen seen;
  for (auto [key, value] : object) {
    bool read = false;
    if (key == "cwd") read = seen.first(0) && read_cwd(value, out.cwd);
    else if (key == "entries") read = seen.first(1) && read_entries(value, out.entries);
    if (!read) return false;
  }
  return seen.has(1);
}

}  // namespace plain

std::optional<FileUsage> read_plain_file_usage(std::string_view text) {
  using namespace plain;
  if (has_negative_zero(text)) return std::nullopt;
  // One parser per thread, kept: its buffers grow to the largest text once, not for each text.
  thread_local dom::parser parser;
  dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != SUCCESS) return std::nullopt;
  FileUsage file;
  if (!read_file(root, file)) return std::nullopt;
  return file;
}

}  // namespace quorvel::adapters::usage::detail
