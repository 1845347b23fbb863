#pragma once
// SipHash-1-3 over a stream of fed bytes. The key is fixed at zero, so equal input gives an equal
// value in every run and on every machine: the size cache stores these values in its file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::core {

class SipHasher13 {
 public:
  SipHasher13();

  // Appends bytes to the stream; feeding "ab" then "c" equals feeding "abc".
  void write(std::string_view bytes);
  // Appends the eight little-endian bytes of `v`.
  void write_u64(std::uint64_t v);
  void write_i64(std::int64_t v) { write_u64(static_cast<std::uint64_t>(v)); }

  // The hash of everything fed so far; feeding may go on afterwards.
  std::uint64_t finish() const;

 private:
  std::uint64_t v_[4];
  char tail_[8] = {};
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

// SipHash-1-3 of `bytes` with the zero key, in one call.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace quorvel::core
