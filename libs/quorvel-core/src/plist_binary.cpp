/*
 * Checks a binary property list from its raw bytes before libplist builds a tree from it, and
 * collects the keys of its top dictionary. `Objects` reads the trailer and answers bounded
 * questions about single objects; `Walk` uses it to visit what the top object reaches and refuses
 * cycles, excess nesting and excess expansion. Keys are read only after the walk succeeds. Both
 * classes hold views or references, so the bytes and the `Objects` must outlive their use.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plist_scan.h"

namespace quorvel::core::plist {

namespace {


// Reads `width` bytes as one number, 01 02 giving 258; none for a width outside 1 to 8 or a range
// past the end. Subtracting only after `at` is known to be inside keeps the check from wrapping.
std::optional<std::uint64_t> big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

// Writes one code point in one to four bytes; 0x20AC, for one, becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The object table of a binary property list: its trailer, and each object's marker, length
// and references.
class Objects {
 public:
  static std::optional<Objects> open(std::string_view b) {
    if (b.size() < 8 + 32) return std::nullopt;
    Objects o(b);
    const std::size_t t = b.size() - 32;
    o.offset_size_ = static_cast<unsigned char>(b[t + 6]);
    o.ref_size_ = static_cast<unsigned char>(b[t + 7]);
    const auto count = big_endian(b, t + 8, 8), top = big_endian(b, t + 16, 8), table = big_endian(b, t + 24, 8);
    if (!count || !top || !table || *top >= *count || o.offset_size_ == 0 || o.ref_size_ == 0) return std::nullopt;
    // Dividing the room left avoids an overflow from multiplying a huge count: 100 bytes with the
    // table at 60 and 2-byte offsets hold at most 20 objects.
    if (*table > b.size() || *count > (b.size() - *table) / o.offset_size_) return std::nullopt;
    o.count_ = static_cast<std::size_t>(*count);
    o.top_ = static_cast<std::size_t>(*top);
    o.table_ = static_cast<std::size_t>(*table);
    return o;
  }

  std::size_t count() const { return count_; }
  std::size_t top() const { return top_; }

  // Where object `index` begins; none when outside the bytes.
  std::optional<std::size_t> at(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    // Sizes above 8 pass `open` and are refused here by `big_endian`.
    auto off = big_endian(b_, table_ + static_cast<std::size_t>(index) * offset_size_, offset_size_);
    if (!off || *off >= b_.size()) return std::nullopt;
    return static_cast<std::size_t>(*off);
  }

  // The position must come from `at()`, which keeps it inside the bytes.
  unsigned kind(std::size_t at) const { return static_cast<unsigned char>(b_[at]) & 0xF0; }

  static bool is_container(unsigned kind) { return kind == 0xA0 || kind == 0xB0 || kind == 0xC0 || kind == 0xD0; }

  // A marker's length (the low nibble, or an integer object after it when that is 0xF) and
  // where its body starts.
  std::optional<std::uint64_t> length(std::size_t at, std::size_t& body) const {
    const unsigned marker = static_cast<unsigned char>(b_[at]);
    body = at + 1;
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    if (body >= b_.size()) return std::nullopt;
    const unsigned int_marker = static_cast<unsigned char>(b_[body]);
    if ((int_marker & 0xF0) != 0x10) return std::nullopt;
    // Marker 0x5F followed by 0x10 0x14 gives width 1, length 20 and a body three bytes after the
    // marker. Widths above 8 yield none from `big_endian`.
    const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
    auto n = big_endian(b_, body + 1, width);
    body += 1 + width;
    return n;
  }

  // The objects a container at `at` refers to (a dictionary's keys, then its values); none when
  // they lie outside the bytes.
  std::optional<std::vector<std::uint64_t>> refs(std::size_t at) const {
    std::size_t body = 0;
    const auto n = length(at, body);
    if (!n) return std::nullopt;
    const std::uint64_t total = kind(at) == 0xD0 ? *n * 2 : *n;
    // Doubling a huge `n` can wrap, so `n` itself is bounded as well as `total`; passing both also
    // bounds the memory reserved.
    if (*n > b_.size() || body > b_.size() || total > (b_.size() - body) / ref_size_) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(static_cast<std::size_t>(total));
    for (std::uint64_t k = 0; k < total; ++k) {
      auto ref = big_endian(b_, body + static_cast<std::size_t>(k) * ref_size_, ref_size_);
      if (!ref) return std::nullopt;
      out.push_back(*ref);
    }
    return out;
  }

  // The text of a string object (ASCII, or UTF-16 big-endian with surrogate pairs joined).
  std::optional<std::string> text(std::size_t at) const {
    std::size_t body = 0;
    const auto n = length(at, body);
    if (!n || body > b_.size()) return std::nullopt;
    if (kind(at) == 0x50) {
      if (*n > b_.size() - body) return std::nullopt;
      return std::string(b_.substr(body, static_cast<std::size_t>(*n)));
    }
    if (kind(at) != 0x60 || *n > (b_.size() - body) / 2) return std::nullopt;
    std::string out;
    for (std::uint64_t c = 0; c < *n; ++c) {
      // The check on `*n` above keeps both bytes inside, so the optional always holds a value.
      auto u = static_cast<std::uint32_t>(*big_endian(b_, body + static_cast<std::size_t>(c) * 2, 2));
      if (u >= 0xD800 && u < 0xDC00 && c + 1 < *n) {
        const auto low = static_cast<std::uint32_t>(*big_endian(b_, body + static_cast<std::size_t>(c + 1) * 2, 2));
        if (low >= 0xDC00 && low < 0xE000) {
          // 0xD83D and 0xDE00 join to 0x10000 + 0xF400 + 0x200, which is 0x1F600; the extra step
          // of `c` then skips the low half.
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++c;
        }
      }
      append_utf8(out, u);
    }
    return out;
  }

 private:
  explicit Objects(std::string_view b) : b_(b) {}
  std::string_view b_;
  std::size_t offset_size_ = 0, ref_size_ = 0, count_ = 0, top_ = 0, table_ = 0;
};

// Depth and expanded size of every object reachable from the top, in one depth-first walk with
// its own stack. libplist copies a shared object at each reference, hence the size.
class Walk {
 public:
  Walk(const Objects& objects, std::uint64_t max_values)
      : o_(objects), max_values_(max_values), state_(objects.count(), State::unseen), depth_(objects.count(), 0),
        values_(objects.count(), 0) {}

  Result<void> run() {
    TRY(enter(o_.top()));
    while (!stack_.empty()) {
      // `enter` may grow the stack and leave `f` dangling, so `next` is advanced first and the
      // loop fetches the frame anew.
      Frame& f = stack_.back();
      if (f.next < f.refs.size()) {
        const std::uint64_t child = f.refs[f.next++];
        if (child >= o_.count()) return not_a_property_list();
        if (state_[child] == State::open) return not_a_property_list();  // refers back to itself
        // A finished child is not walked again; `leave` adds its stored size for each reference.
        if (state_[child] == State::unseen) TRY(enter(static_cast<std::size_t>(child)));
        continue;
      }
      TRY(leave());
    }
    return {};
  }

 private:
  enum class State : std::uint8_t { unseen, open, done };
  struct Frame {
    std::size_t index;
    std::vector<std::uint64_t> refs;
    std::size_t next = 0;
  };

  const Objects& o_;
  std::uint64_t max_values_;
  std::vector<State> state_;
  std::vector<std::uint8_t> depth_;  // height below, at most kMaxDepth
  std::vector<std::uint32_t> values_;  // expanded size, at most the byte count
  std::vector<Frame> stack_;

  Result<void> enter(std::size_t index) {
    const auto at = o_.at(index);
    if (!at) return not_a_property_list();
    if (!Objects::is_container(o_.kind(*at))) {
      state_[index] = State::done;
      values_[index] = 1;
      return {};
    }
    // The stack holds the containers around this object, which bounds the walk itself.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth))
      return nested_too_deep();
    auto refs = o_.refs(*at);
    if (!refs) return not_a_property_list();
    state_[index] = State::open;
    stack_.push_back(Frame{index, std::move(*refs)});
    return {};
  }

  Result<void> leave() {
    const Frame& f = stack_.back();
    int depth = 0;
    std::uint64_t values = 1;
    for (const std::uint64_t child : f.refs) {
      depth = std::max<int>(depth, depth_[child]);
      // An array that refers ten times to one array of ten numbers counts 1 + 10 * 11 = 111
      // values.
      values += values_[child];
      if (values > max_values_) return Error::serialization("property list repeats its values past its size");
    }
    // A shared container finished earlier is not entered again under a deeper parent, so the stack
    // check misses that depth and the stored heights catch it.
    if (depth + 1 > kMaxDepth)
      return nested_too_deep();
    depth_[f.index] = static_cast<std::uint8_t>(depth + 1);
    // `values` is at most the byte count, which `parse` keeps within 32 bits.
    values_[f.index] = static_cast<std::uint32_t>(values);
    state_[f.index] = State::done;
    // `f` refers to this frame, so popping comes last.
    stack_.pop_back();
    return {};
  }
};

std::vector<std::string> top_keys(const Objects& o) {
  std::vector<std::string> keys;
  const auto root = o.at(o.top());
  if (!root || o.kind(*root) != 0xD0) return keys;
  const auto refs = o.refs(*root);
  if (!refs) return keys;
  // Keys fill the first half of the references; one that is no readable string is left out.
  for (std::size_t k = 0; k < refs->size() / 2; ++k) {
    const auto at = o.at((*refs)[k]);
    if (!at) continue;
    if (auto key = o.text(*at)) keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace

Result<Outline> outline_binary(std::string_view bytes) {
  const auto objects = Objects::open(bytes);
  if (!objects) return not_a_property_list();
  // Without shared containers a document expands to at most one value per reference, and
  // each reference takes a byte or more.
  TRY(Walk(*objects, bytes.size()).run());
  Outline outline;
  outline.top_keys = top_keys(*objects);
  return outline;
}

}  // namespace quorvel::core::plist
