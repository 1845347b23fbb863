/*
 * Reads minisign public keys and signature files and checks an update against them with libsodium.
 * The readers ending in _base64 undo an outer base64 layer and pass the text on to read_public_key
 * or read_signature, which check each decoded length before copying fields out. verify takes bytes
 * in memory and verify_file an open file; both compare key ids, bring the message into the form
 * the signature names, and end in check_both. That requires two valid signatures: one over the
 * message, and one over the first signature joined with the trusted comment.
 */
#include "quorvel/desktop/updater/minisign.h"

#include "quorvel/core/error.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvel::desktop::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyError = "the update key can't be read: ";
constexpr std::string_view kSignatureError = "the update's signature can't be read: ";

// The text's lines without their line ends ("\n" or "\r\n"); a last line end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while "a\n\nb" keeps its empty middle line, so the fixed line positions used by the readers
  // hold.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Decodes `line` into exactly `size` bytes.
bool decode_exact(std::string_view line, std::size_t size, std::string& out) {
  // The exact length is what lets the readers cut fields at fixed offsets; on failure `out` is
  // left as it was.
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return false;
  out = std::move(bytes).value();
  return true;
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& to, std::string_view from) {
  // Copies N bytes without looking at the length of `from`, so a caller must have checked that it
  // is long enough.
  std::memcpy(to.data(), from.data(), N);
}

void init_sodium() {
  // Safe to repeat and from any thread; a failure leaves the checks below failing closed.
  if (sodium_init() < 0) return;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  init_sodium();
  // Four characters give three bytes, and the extra three cover a remainder. A key line of 56
  // characters gets 56 / 4 * 3 + 3 = 45 bytes of room, then shrinks to the 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // libsodium stops at the first character that is not base64 and can still report success, so the
  // end must also be the end of the text. Even a trailing line end makes the whole text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

ops::TextResult<PublicKey> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) {
    return std::string(kKeyError) + "it does not begin with an untrusted comment";
  }
  std::string raw;
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself. Lines after
  // this one are ignored.
  if (!decode_exact(lines[1], 42, raw)) return std::string(kKeyError) + "the key line is not 42 bytes of base64";
  if (raw.substr(0, 2) != "Ed") return std::string(kKeyError) + "the key is not an Ed25519 key";
  PublicKey key;
  copy_to(key.key_id, std::string_view(raw).substr(2, 8));
  copy_to(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

ops::TextResult<PublicKey> read_public_key_base64(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::string(kKeyError) + "it is not base64 text";
  // The decoded text dies with this function, which is fine because PublicKey holds copies of the
  // bytes and no views.
  return read_public_key(*text);
}

ops::TextResult<Signature> read_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    return std::string(kSignatureError) + "it is not a signature file";
  }
  std::string raw;
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!decode_exact(lines[1], 74, raw)) return std::string(kSignatureError) + "the signature line is not 74 bytes of base64";
  Signature sig;
  const auto algorithm = raw.substr(0, 2);
  // Only the case of the second letter differs: "Ed" signs the file's bytes, "ED" their
  // BLAKE2b-512 hash.
  if (algorithm == "Ed") sig.form = SignedForm::whole;
  else if (algorithm == "ED") sig.form = SignedForm::prehashed;
  else return std::string(kSignatureError) + "unknown signature algorithm";
  copy_to(sig.key_id, std::string_view(raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(raw).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it; check_both
  // relies on exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], 64, raw)) return std::string(kSignatureError) + "the global signature is not 64 bytes of base64";
  copy_to(sig.global_signature, raw);
  return sig;
}

ops::TextResult<Signature> read_signature_base64(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::string(kSignatureError) + "it is not base64 text";
  return read_signature(*text);
}

namespace {

// The signature over `message` (the bytes or their hash) and the global signature.
ops::TextResult<void> check_both(const PublicKey& key, const Signature& signature,
                                 std::span<const unsigned char> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::string("the update's signature does not match it");
  }
  // The signed text is the 64 raw signature bytes followed directly by the comment. This ties the
  // comment to this one signature, so a comment taken from another signature file fails. The
  // length is passed explicitly because the raw bytes may include zeros.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global), global.size(),
                                  key.key.data()) != 0) {
    return std::string("the update's trusted comment is not signed by its key");
  }
  return {};
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Reads errno, so it must be called right after the failed system call.
std::string unreadable() { return "the update can't be read: " + core::os_error_text(errno); }

// The BLAKE2b-512 hash of the file at `fd`, read in pieces from its start.
ops::TextResult<Hash> hash_file(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(256 * 1024);
  // pread keeps its own offset and leaves the descriptor's position alone, so the hash starts at
  // byte 0 even when the file was just written. A file of 600 KiB typically comes as 256, 256 and
  // 88 KiB, then a read of 0 ends the loop.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable();
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    at += n;
  }
  Hash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

ops::TextResult<void> verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> bytes) {
  init_sodium();
  // The id gives a clearer message when the key is the wrong one; the proof itself comes from
  // check_both.
  if (key.key_id != signature.key_id) return std::string("the update is signed by another key");
  if (signature.form == SignedForm::whole) return check_both(key, signature, bytes);
  Hash hash{};
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  return check_both(key, signature, hash);
}

ops::TextResult<void> verify_file(int fd, const PublicKey& key, const Signature& signature) {
  init_sodium();
  if (key.key_id != signature.key_id) return std::string("the update is signed by another key");
  if (signature.form == SignedForm::prehashed) {
    const auto hash = TRY(hash_file(fd));
    return check_both(key, signature, hash);
  }
  // The whole-file form signs the bytes themselves, which must be in memory as one piece.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable();
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is checked as an empty message instead.
  if (size == 0) return check_both(key, signature, {});
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return unreadable();
  // The result is kept in a variable because the mapping must last until the check has read it,
  // yet be released whether or not the check passes.
  auto checked = check_both(key, signature, std::span(static_cast<const unsigned char*>(map), size));
  ::munmap(map, size);
  return checked;
}

}  // namespace quorvel::desktop::updater
