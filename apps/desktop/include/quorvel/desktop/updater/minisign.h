#pragma once
// Minisign public keys and signatures, read from their text forms and checked with libsodium.
//
// A public key is the two-line text of a key file: an untrusted comment and one base64 line of
// the algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature is the four-line
// text of a signature file: an untrusted comment, one base64 line of the algorithm ("Ed" signs
// the file's bytes, "ED" their BLAKE2b-512 hash), the key id and the 64-byte signature, the
// trusted comment, and one base64 line of the global signature over the signature and the
// trusted comment. The update feed and the configuration carry both texts as base64 once more.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::updater {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

// How the file's bytes were signed: as they are, or their BLAKE2b-512 hash.
enum class SignedForm : std::uint8_t { whole, prehashed };

struct Signature {
  SignedForm form = SignedForm::prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: ", as bytes
  std::array<unsigned char, 64> global_signature{};
};

// The bytes of standard base64 `text` (padded, no blanks); none when it is not.
std::optional<std::string> decode_base64(std::string_view text);

// Reads a key file's text. Fails with "the update key can't be read: {why}".
ops::TextResult<PublicKey> read_public_key(std::string_view file_text);
// Reads the configuration's form: the key file's text as base64.
ops::TextResult<PublicKey> read_public_key_base64(std::string_view base64);

// Reads a signature file's text. Fails with "the update's signature can't be read: {why}".
ops::TextResult<Signature> read_signature(std::string_view file_text);
// Reads the feed's form: the signature file's text as base64.
ops::TextResult<Signature> read_signature_base64(std::string_view base64);

// Checks `signature` of `bytes` with `key`: the key ids must be equal ("the update is signed by
// another key"), the signature must hold for the bytes or their hash ("the update's signature
// does not match it") and the global signature for the signature and the trusted comment ("the
// update's trusted comment is not signed by its key").
ops::TextResult<void> verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> bytes);

// `verify` over the whole file open at `fd`, mapped into memory rather than read. Fails as
// `verify` does, or with "the update can't be read: {system text}".
ops::TextResult<void> verify_file(int fd, const PublicKey& key, const Signature& signature);

}  // namespace quorvel::desktop::updater
