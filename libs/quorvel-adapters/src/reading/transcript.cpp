// Readers of agents' transcripts: the head of a JSON Lines file (plain or zstd-compressed) and
// the tail of a large file.
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"
#include "reading/line_reader.h"

namespace quorvel::adapters::util {

namespace fs = std::filesystem;

namespace {

using lines::ByteSource;
using lines::FileSource;
using lines::LineReader;
using lines::read_fd;

// The longest piece of one line read at once; a longer line is skipped.
constexpr std::size_t kMaxLine = 262'144;
// The most bytes of one line read while skipping it: past this the file is not a transcript
// (a sparse file, or a compressed stream that decodes to gigabytes) and the search ends.
constexpr std::uint64_t kMaxSkippedLine = 8 * 1024 * 1024;
// The largest zstd window accepted (8 MiB): the decoder's memory stays small, and a frame that
// asks for more is a decoding error.
constexpr int kMaxWindowLog = 23;


// zstd frames decoded as a stream, one after the other. A damaged frame, or input that ends
// inside a frame, is a read error.
class ZstdSource final : public ByteSource {
 public:
  static std::unique_ptr<ZstdSource> make(core::Fd fd) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) return nullptr;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, kMaxWindowLog))) {
      ZSTD_freeDCtx(ctx);
      return nullptr;
    }
    return std::unique_ptr<ZstdSource>(new ZstdSource(std::move(fd), ctx));
  }
  ~ZstdSource() override { ZSTD_freeDCtx(ctx_); }

  long read(char* out, std::size_t size) override {
    if (failed_) return -1;
    while (true) {
      if (in_.pos == in_.size && !input_ended_) {
        long n = read_fd(fd_.get(), input_.data(), input_.size());
        if (n < 0) return fail();
        if (n == 0) input_ended_ = true;
        in_ = ZSTD_inBuffer{input_.data(), static_cast<std::size_t>(n), 0};
      }
      ZSTD_outBuffer o{out, size, 0};
      std::size_t consumed_before = in_.pos;
      std::size_t hint = ZSTD_decompressStream(ctx_, &o, &in_);
      if (ZSTD_isError(hint)) return fail();
      // A call that moved nothing says nothing about the frame (between frames it asks for the
      // next header all the same).
      if (in_.pos != consumed_before || o.pos > 0) frame_open_ = hint != 0;
      if (o.pos > 0) return static_cast<long>(o.pos);
      if (in_.pos == in_.size && input_ended_) return frame_open_ ? fail() : 0;
    }
  }

 private:
  ZstdSource(core::Fd fd, ZSTD_DCtx* ctx) : fd_(std::move(fd)), ctx_(ctx), input_(ZSTD_DStreamInSize()) {}
  long fail() {
    failed_ = true;
    return -1;
  }

  core::Fd fd_;
  ZSTD_DCtx* ctx_;
  std::vector<char> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool input_ended_ = false;
  bool frame_open_ = false;
  bool failed_ = false;
};


std::unique_ptr<ByteSource> open_source(const fs::path& path) {
  std::optional<core::Fd> fd = open_regular(path);
  if (!fd) return nullptr;
  if (path.extension() == ".zst") return ZstdSource::make(std::move(*fd));
  return std::make_unique<FileSource>(std::move(*fd));
}

// Reads and drops the rest of an over-long line of which `taken` bytes were read. True when
// the line ended within the skipping limit; false on a read error, a line past the limit or a
// cancelled token, each of which ends the search.
bool skip_rest_of_line(LineReader& reader, std::uint64_t taken, const core::CancellationToken* token) {
  while (taken < kMaxSkippedLine) {
    if (token && token->is_cancelled()) return false;
    std::string piece;
    long m = reader.read_line(piece, kMaxLine);
    if (m < 0) return false;
    if (m == 0 || piece.back() == '\n') return true;
    taken += static_cast<std::uint64_t>(m);
  }
  return false;
}

}  // namespace

void detail::scan_jsonl_head(const fs::path& path, std::uint64_t lines,
                             const std::function<bool(const core::Json&)>& visit,
                             const core::CancellationToken* token) {
  if (lines == 0) return;
  std::unique_ptr<ByteSource> source = open_source(path);
  if (!source) return;
  LineReader reader(*source);
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (token && token->is_cancelled()) return;
    std::string line;
    long n = reader.read_line(line, kMaxLine);
    if (n <= 0) return;
    if (line.size() == kMaxLine && line.back() != '\n') {
      if (!skip_rest_of_line(reader, line.size(), token)) return;
      continue;
    }
    core::Json value = core::Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    if (visit(value)) return;
  }
}

std::optional<std::string> last_string_in_tail(const fs::path& path, std::string_view key, std::uint64_t bytes) {
  std::optional<core::Fd> fd = open_regular(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t start = length > bytes ? length - bytes : 0;
  if (::lseek(fd->get(), static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  std::string tail;
  std::uint64_t want = std::min(bytes, length - start);
  tail.reserve(static_cast<std::size_t>(want));
  char buffer[65536];
  while (tail.size() < bytes) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, bytes - tail.size()));
    long n = read_fd(fd->get(), buffer, ask);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    tail.append(buffer, static_cast<std::size_t>(n));
  }
  std::string needle = "\"";
  needle += key;
  needle += "\":\"";
  std::size_t at = tail.rfind(needle);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + needle.size();
  std::size_t end = tail.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string value = tail.substr(begin, end - begin);
  if (!core::text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace quorvel::adapters::util
