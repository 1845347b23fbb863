// GNU tar records inside one gzip member, written and read with zlib.

#include "archive_tar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quorvel/core/error.h"

namespace quorvel::executor::archive::tar {

namespace {

// Names up to this many bytes sit whole in the header's name field; add() puts a long-name record
// before anything longer.
constexpr std::size_t kNameField = 100;
constexpr const char* kLongLink = "././@LongLink";

// zlib can leave `msg` null, so the numeric code is reported in its place.
std::string zlib_text(const z_stream& z, int code) {
  if (z.msg) return std::string("the archive is damaged: ") + z.msg;
  return "the archive is damaged: zlib error " + std::to_string(code);
}

// Writes `value` as octal digits filling the field but its last byte (a NUL); a value that does
// not fit is written in the GNU base-256 form.
void put_number(char* field, std::size_t width, std::uint64_t value) {
  const unsigned digits = static_cast<unsigned>(width - 1);
  // Each octal digit holds three bits, so a 12-byte field has 11 digits and takes values below
  // 2^33; 2^33 itself goes to the base-256 form. The first test keeps the shift under 64 bits,
  // since a wider one is undefined.
  if (digits * 3 >= 64 || value < (std::uint64_t{1} << (digits * 3))) {
    for (std::size_t i = digits; i-- > 0;) {
      field[i] = static_cast<char>('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = '\0';
    return;
  }
  std::memset(field, 0, width);
  // The high bit marks base-256. The value is stored big-endian from the last byte backwards, and
  // the bytes it doesn't reach stay zero from the memset.
  field[0] = static_cast<char>(0x80);
  for (std::size_t i = width; i-- > 1 && value != 0;) {
    field[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

// Octal (leading blanks allowed, ended by NUL or blank) or GNU base-256; none when neither.
std::optional<std::uint64_t> get_number(const char* field, std::size_t width) {
  const auto* p = reinterpret_cast<const unsigned char*>(field);
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;  // negative or oversized
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < width; ++i) {
      // The next shift would push out a set top byte, so such a number is refused instead of
      // wrapping.
      if (value >> 56) return std::nullopt;
      value = (value << 8) | p[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Multiplying by 8 would lose the top three bits, so a value using them is refused.
    if (value >> 61) return std::nullopt;
    value = value * 8 + (p[i] - '0');
    any = true;
  }
  // Digits may run to the end of the field without a terminator; a byte other than NUL or blank
  // after them makes the field unreadable.
  if (i < width && p[i] != '\0' && p[i] != ' ') return std::nullopt;
  if (!any) {
    // An all-NUL field reads as 0, as GNU tar reads it.
    return i == 0 || p[0] == '\0' ? std::optional<std::uint64_t>(0) : std::nullopt;
  }
  return value;
}

// The checksum field's own eight bytes count as blanks, so the sum is the same before
// make_header() fills the field and when next() checks it. Bytes are added as unsigned, so values
// above 127 don't lower the sum.
std::uint64_t header_sum(const char* block) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum;
}

void make_header(char* block, const std::string& name, std::uint64_t size, std::uint64_t mtime, char type) {
  std::memset(block, 0, kBlock);
  // A 100-byte name fills the field with no NUL after it. A longer one is cut here, and its full
  // text comes from the long-name record that add() writes first.
  std::memcpy(block, name.data(), std::min(name.size(), kNameField));
  std::memcpy(block + 100, "0000600", 8);
  // uid (108), gid (116): zero bytes.
  put_number(block + 124, 12, size);
  put_number(block + 136, 12, mtime);
  block[156] = type;
  std::memcpy(block + 257, "ustar  ", 8);  // GNU magic and version
  // uname, gname, devmajor, devminor: zero bytes.
  const std::uint64_t sum = header_sum(block);
  // The sum is at most 512 * 255 = 130560, which fits in six octal digits (up to 262143). It has
  // to be computed after the other fields are set.
  put_number(block + 148, 7, sum);  // six digits and a NUL
  block[155] = ' ';
}

}  // namespace

bool plain_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    const std::string_view part = std::string_view(name).substr(start, end == std::string::npos ? end : end - start);
    // "a/" leaves an empty part after its last slash and "a//b" one in the middle, so both are
    // refused, as is "a/../b".
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// --- writing ---

GzipWriter::GzipWriter(int fd) : fd_(fd), out_(kBuffer) {
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one. An early return
  // leaves ready_ false, which write() and finish() report as an error.
  if (deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  header_.time = 0;
  header_.os = 255;
  // zlib keeps this pointer and reads the header once output starts, so header_ must live as long
  // as z_.
  ready_ = deflateSetHeader(&z_, &header_) == Z_OK;
}

GzipWriter::~GzipWriter() { deflateEnd(&z_); }

Said<void> GzipWriter::flush_out() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, out_.data() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::os_error_text(errno);
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return {};
}

Said<void> GzipWriter::pump(int flush) {
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
    z_.avail_out = static_cast<uInt>(out_.size() - used_);
    const int code = deflate(&z_, flush);
    used_ = out_.size() - z_.avail_out;
    if (code == Z_STREAM_ERROR) return std::string("could not compress the archive");
    // Emptying a full buffer here gives the next deflate() call room to write into.
    if (used_ == out_.size()) TRY(flush_out());
    // avail_out still holds its value from before the flush, so zero means deflate() may have more
    // output waiting and must run again. When finishing, the loop ends at Z_STREAM_END instead.
    if (flush == Z_FINISH ? code == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
  }
  return {};
}

Said<void> GzipWriter::write(const char* data, std::size_t n) {
  if (!ready_) return std::string("could not start the compressor");
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_.avail_in = static_cast<uInt>(n);
  return pump(Z_NO_FLUSH);
}

Said<void> GzipWriter::finish() {
  if (!ready_) return std::string("could not start the compressor");
  z_.next_in = nullptr;
  z_.avail_in = 0;
  TRY(pump(Z_FINISH));
  // pump() flushes full buffers and leaves the last, partly filled one for this call.
  return flush_out();
}

Said<void> TarWriter::pad(std::uint64_t size) {
  static const char zeros[kBlock] = {};
  const std::size_t rest = static_cast<std::size_t>(size % kBlock);
  if (rest == 0) return {};
  // A size of 700 leaves 188 bytes in its last block, so 324 zeros follow; a multiple of 512 needs
  // none.
  return out_.write(zeros, kBlock - rest);
}

Said<void> TarWriter::add(const std::string& name, std::uint64_t size, std::int64_t mtime_seconds,
                          const Source& source) {
  // next() cuts names at the first NUL, so such a name would not read back whole.
  if (name.find('\0') != std::string::npos) return std::string("the name holds a NUL byte");
  char block[kBlock];
  if (name.size() > kNameField) {
    // The record's size counts the closing NUL: a 120-byte name gives 121 bytes and 391 of
    // padding.
    const std::uint64_t long_size = name.size() + 1;
    make_header(block, kLongLink, long_size, 0, 'L');
    TRY(out_.write(block, kBlock));
    TRY(out_.write(name.c_str(), name.size() + 1));
    TRY(pad(long_size));
  }
  // Times before 1970 are stored as 0, as the field is written unsigned.
  make_header(block, name, size, mtime_seconds > 0 ? static_cast<std::uint64_t>(mtime_seconds) : 0, '0');
  TRY(out_.write(block, kBlock));
  std::vector<char> buf(kBuffer);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    const std::size_t got = TRY(source(buf.data(), want));
    // The header has already promised `size` bytes, so the stream can't be continued after this
    // error.
    if (got == 0) return std::string("ended early");
    TRY(out_.write(buf.data(), got));
    left -= got;
  }
  return pad(size);
}

Said<void> TarWriter::finish() {
  static const char zeros[2 * kBlock] = {};
  // This ends the tar stream but not the gzip member; GzipWriter::finish() has to follow.
  return out_.write(zeros, sizeof zeros);
}

// --- reading ---

TarReader::TarReader(core::Fd fd) : fd_(std::move(fd)), in_(kBuffer) {
  ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
}

TarReader::~TarReader() {
  if (ready_) inflateEnd(&z_);
}

Said<std::unique_ptr<TarReader>> TarReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return core::os_error_text(errno);
  std::unique_ptr<TarReader> reader(new TarReader(std::move(fd)));
  if (!reader->ready_) return std::string("could not start the decompressor");
  return reader;
}

Said<std::size_t> TarReader::raw(char* buf, std::size_t n) {
  if (ended_ || n == 0) return std::size_t{0};
  z_.next_out = reinterpret_cast<Bytef*>(buf);
  z_.avail_out = static_cast<uInt>(n);
  // inflate() can use up input, such as the gzip header, without producing anything. The loop runs
  // until there is at least one byte, so a result of 0 for a nonzero `n` means the stream has
  // ended.
  while (z_.avail_out == n) {
    if (z_.avail_in == 0) {
      ssize_t got;
      do {
        got = ::read(fd_.get(), in_.data(), in_.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return core::os_error_text(errno);
      if (got == 0) return std::string("the archive ends too early");
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(got);
    }
    const int code = inflate(&z_, Z_NO_FLUSH);
    // zlib gives this code after checking the gzip trailer. Bytes produced by the same call are
    // still returned below.
    if (code == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // Z_BUF_ERROR just means no progress was possible; the next round reads more input.
    if (code != Z_OK && code != Z_BUF_ERROR) return zlib_text(z_, code);
  }
  return n - z_.avail_out;
}

Said<void> TarReader::exact(char* buf, std::size_t n) {
  while (n > 0) {
    const std::size_t got = TRY(raw(buf, n));
    if (got == 0) return std::string("the archive ends too early");
    buf += got;
    n -= got;
  }
  return {};
}

Said<void> TarReader::skip(std::uint64_t n) {
  char buf[kBuffer];
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
    TRY(exact(buf, want));
    n -= want;
  }
  return {};
}

Said<std::optional<Member>> TarReader::next() {
  // The caller may have read all, part or none of the previous member; this moves to the next
  // header in each case.
  TRY(skip(left_ + padding_));
  left_ = padding_ = 0;
  std::optional<std::string> long_name;
  for (;;) {
    char block[kBlock];
    TRY(exact(block, kBlock));
    // One zero block is enough to stop; what follows it is left for drain().
    if (std::all_of(block, block + kBlock, [](char c) { return c == '\0'; })) return std::optional<Member>();
    const auto stored = get_number(block + 148, 8);
    if (!stored || *stored != header_sum(block)) return std::string("the archive has a damaged header");
    const auto size = get_number(block + 124, 12);
    if (!size) return std::string("the archive has a damaged header");
    // The outer remainder turns a full block into none: size 700 gives 324, size 1024 gives 0.
    const std::uint64_t pad = (kBlock - *size % kBlock) % kBlock;
    const char type = block[156];
    if (type == 'L' || type == 'K') {
      // A long name (or long link target) for the header that follows.
      if (*size > (1u << 20)) return std::string("the archive has a damaged header");
      std::string text(static_cast<std::size_t>(*size), '\0');
      TRY(exact(text.data(), text.size()));
      TRY(skip(pad));
      // A link target ('K') is read past and dropped; a long name is kept for the next ordinary
      // header.
      if (type == 'L') long_name = text.substr(0, text.find('\0'));
      continue;
    }
    Member m;
    if (long_name) {
      m.name = std::move(*long_name);
    } else {
      m.name.assign(block, strnlen(block, kNameField));
      // A POSIX header may keep the start of a long name in its prefix field.
      if (std::memcmp(block + 257, "ustar\0", 6) == 0 && block[345] != '\0') {
        // The GNU magic has a blank where this test wants a NUL, so headers from make_header()
        // don't take this path.
        m.name = std::string(block + 345, strnlen(block + 345, 155)) + "/" + m.name;
      }
    }
    m.type = type == '\0' ? '0' : type;
    m.size = *size;
    // Clearing the top bit keeps the converted time from being negative.
    m.mtime = static_cast<std::int64_t>(get_number(block + 136, 12).value_or(0) & 0x7FFFFFFFFFFFFFFFull);
    left_ = *size;
    padding_ = pad;
    return std::optional<Member>(std::move(m));
  }
}

Said<std::size_t> TarReader::read(char* buf, std::size_t n) {
  // Stopping at left_ keeps the padding and the next header out of the caller's buffer.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n));
  if (want == 0) return std::size_t{0};
  const std::size_t got = TRY(raw(buf, want));
  if (got == 0) return std::string("the archive ends too early");
  left_ -= got;
  return got;
}

Said<void> TarReader::drain() {
  char buf[kBuffer];
  while (!ended_) {
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    (void)TRY(raw(buf, sizeof buf));
  }
  return {};
}

}  // namespace quorvel::executor::archive::tar
