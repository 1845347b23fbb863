/*
 * Computes 64-bit SipHash-1-3 values, in one call or from pieces. write feeds full packets to the
 * library's state and holds the remainder in tail_ for the next write; finish pads that remainder
 * into a loaded copy of the state, so it changes nothing and more writes may follow.
 */
#include "quorvel/core/siphash.h"

#include <highwayhash/sip_hash.h>

#include <cstring>

namespace quorvel::core {

namespace {

using State = highwayhash::SipHash13State;
constexpr State::Key kZeroKey = {0, 0};

// The library's state keeps its four words private; we carry them between calls as plain
// words so the header needs none of the library.
static_assert(sizeof(State) == 4 * sizeof(std::uint64_t));

State load(const std::uint64_t (&v)[4]) {
  State s(kZeroKey);
  std::memcpy(static_cast<void*>(&s), v, sizeof s);
  return s;
}

void store(const State& s, std::uint64_t (&v)[4]) { std::memcpy(v, static_cast<const void*>(&s), sizeof s); }

}  // namespace

SipHasher13::SipHasher13() { store(State(kZeroKey), v_); }

void SipHasher13::write(std::string_view bytes) {
  if (bytes.empty()) return;
  length_ += bytes.size();
  State s = load(v_);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A packet begun earlier must be completed before new ones are read. With an 8-byte tail_,
  // writing 5 and then 6 bytes takes 3 to fill it and leaves 3 for later.
  if (tail_len_ > 0) {
    const std::size_t take = std::min(left, sizeof tail_ - tail_len_);
    std::memcpy(tail_ + tail_len_, p, take);
    tail_len_ += take;
    p += take;
    left -= take;
    if (tail_len_ < sizeof tail_) {
      store(s, v_);
      return;
    }
    s.Update(tail_);
    tail_len_ = 0;
  }
  for (; left >= sizeof tail_; p += sizeof tail_, left -= sizeof tail_) s.Update(p);
  std::memcpy(tail_, p, left);
  tail_len_ = left;
  store(s, v_);
}

// Lowest byte first whatever the host's byte order, so 0x0102 is hashed as 02 01 and six zero
// bytes.
void SipHasher13::write_u64(std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  write(std::string_view(bytes, sizeof bytes));
}

std::uint64_t SipHasher13::finish() const {
  State s = load(v_);
  highwayhash::PaddedUpdate(length_, tail_, tail_len_, &s);
  return s.Finalize();
}

std::uint64_t siphash13(std::string_view bytes) {
  return highwayhash::SipHash13(kZeroKey, bytes.data(), bytes.size());
}

}  // namespace quorvel::core
