#pragma once
// The two halves of a session archive's file format: a GNU tar stream inside one gzip member.
// The writer makes exactly the records the archive needs (regular files, long names) with the
// owner, group and device fields left as zero bytes; the reader takes any tar stream and hands
// out its members in order, leaving it to the caller which kinds it accepts.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/core/result.h"

namespace quorvel::executor::archive::tar {

template <class T>
using Said = quorvel::Result<T, std::string>;

inline constexpr std::size_t kBlock = 512;
inline constexpr std::size_t kBuffer = 8192;

// Reads up to `n` bytes into `buf`: the count (0 at the end), or the error's text.
using Source = std::function<Said<std::size_t>(char* buf, std::size_t n)>;

// A gzip member (deflate level 6, header time 0, OS 255, no name) written into an open file
// through an 8 KiB buffer.
class GzipWriter {
 public:
  explicit GzipWriter(int fd);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Said<void> write(const char* data, std::size_t n);
  // Ends the member and writes what is left; the file is not forced to disk.
  Said<void> finish();

 private:
  Said<void> pump(int flush);
  Said<void> flush_out();
  int fd_;
  z_stream z_{};
  gz_header header_{};
  bool ready_ = false;
  std::vector<char> out_;
  std::size_t used_ = 0;
};

// A GNU tar stream of regular-file members.
class TarWriter {
 public:
  explicit TarWriter(GzipWriter& out) : out_(out) {}
  // One member: its header (a long-name record first when `name` is over 100 bytes), then
  // exactly `size` bytes from `source` and the padding. A source that ends early fails with
  // "ended early", which callers see as a changed file.
  Said<void> add(const std::string& name, std::uint64_t size, std::int64_t mtime_seconds, const Source& source);
  // The two zero blocks that end the archive.
  Said<void> finish();

 private:
  Said<void> pad(std::uint64_t size);
  GzipWriter& out_;
};

// The header of one member, as `TarReader` found it.
struct Member {
  std::string name;          // the long name when a long-name record came first
  char type = '0';           // the header's entry type byte
  std::uint64_t size = 0;
  std::int64_t mtime = 0;    // seconds; 0 when the field can't be read
};

// Decompresses a gzip file read through an 8 KiB buffer and walks its tar members.
class TarReader {
 public:
  // Opens `path` read-only; the error's text when it can't.
  static Said<std::unique_ptr<TarReader>> open(const std::filesystem::path& path);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next member, skipping what is left of the one before; none at the end of the archive.
  Said<std::optional<Member>> next();
  // Reads the current member's contents (0 at its end).
  Said<std::size_t> read(char* buf, std::size_t n);
  // Reads the gzip stream to its end, so its length and checksum are checked.
  Said<void> drain();

 private:
  explicit TarReader(core::Fd fd);
  Said<std::size_t> raw(char* buf, std::size_t n);
  Said<void> exact(char* buf, std::size_t n);
  Said<void> skip(std::uint64_t n);

  core::Fd fd_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  std::vector<char> in_;
  std::uint64_t left_ = 0;     // contents of the current member not yet read
  std::uint64_t padding_ = 0;  // padding after them
};

// Whether a member name is made only of ordinary components: not empty, no leading "/", and
// no empty, "." or ".." component.
bool plain_name(const std::string& name);

}  // namespace quorvel::executor::archive::tar
