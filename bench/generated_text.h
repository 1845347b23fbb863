#pragma once
// What the generators of agents' transcripts share: a seeded random source, a pool of JSON
// string content to slice from, a buffered line writer, and the timestamps and ids they print.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_kit.h"

namespace bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_); }
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
  // Log-uniform between lo and hi: many small values, a few large ones.
  std::uint64_t spread(double lo, double hi) {
    return static_cast<std::uint64_t>(std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(engine_)));
  }
  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

// JSON string content (already escaped) to slice from, made of `words`; slices end only between
// words, never inside an escape or a UTF-8 sequence.
class TextPool {
 public:
  TextPool(Random& random, std::size_t bytes, std::span<const char* const> words) {
    text_.reserve(bytes + 64);
    while (text_.size() < bytes) {
      text_ += words[random.below(words.size())];
      text_ += ' ';
      cuts_.push_back(text_.size());
    }
  }

  // About `length` bytes, starting at a random word.
  std::string_view take(Random& random, std::size_t length) {
    length = std::min(length, text_.size() / 2);
    const std::size_t last = std::upper_bound(cuts_.begin(), cuts_.end(), text_.size() - length - 1) - cuts_.begin();
    const std::size_t from = last == 0 ? 0 : cuts_[random.below(last)];
    const std::size_t to = *std::lower_bound(cuts_.begin(), cuts_.end(), from + length);
    return std::string_view(text_).substr(from, to - from);
  }

 private:
  std::string text_;
  std::vector<std::size_t> cuts_;
};

// Lines written to a file through a 4 MiB buffer; stops the program when the file can't be made.
class FileOut {
 public:
  explicit FileOut(const std::filesystem::path& path) : out_(path, std::ios::binary) {
    if (!out_) die("create " + path.string());
  }
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  ~FileOut() { flush(); }
  void line(std::string_view text) {
    buffer_ += text;
    buffer_ += '\n';
    if (buffer_.size() > (4 << 20)) flush();
  }
  std::uint64_t size() const { return written_ + buffer_.size(); }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    written_ += buffer_.size();
    buffer_.clear();
  }

 private:
  std::ofstream out_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// An ISO 8601 time in 2026 from a count of seconds, spread over the months.
inline std::string timestamp(std::uint64_t second) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(1 + second / 2'419'200 % 12),
                unsigned(1 + second / 86'400 % 28), unsigned(second / 3600 % 24), unsigned(second / 60 % 60),
                unsigned(second % 60), unsigned(second * 7 % 1000));
  return text;
}

// A random version-4 UUID in its usual text.
inline std::string uuid(Random& random) {
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-a%03llx-%012llx", (unsigned long long)random.below(1ull << 32),
                (unsigned long long)random.below(1 << 16), (unsigned long long)random.below(1 << 12),
                (unsigned long long)random.below(1 << 12), (unsigned long long)random.below(1ull << 48));
  return text;
}

}  // namespace bench
