// Minisign signatures made by the minisign program itself, checked by the updater: both forms,
// another key, other bytes, the comments, and texts that are not keys or signatures.
#include <gtest/gtest.h>

#include <span>

#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/updater/minisign.h"
#include "testkit.h"
#include "updater/signing.h"

namespace quorvel::desktop::updater {
namespace updater_minisign_test {

namespace fs = std::filesystem;

// The span borrows the string's storage, so the string must outlive its use. A temporary written
// inside the call to `verify` is fine, as it lives until that whole expression has ended.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The line `n` (from 0) of `text` replaced by `line`.
std::string with_line(const std::string& text, std::size_t n, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts when a '\n' closes it, and a last piece without one is dropped: "a\nb" gives the
  // single line "a". In a signature file the lines are 0 untrusted comment, 1 signature, 2 trusted
  // comment, 3 global signature.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // `at` throws when the text has fewer lines, so a wrong index ends the test instead of handing
  // on an unchanged text.
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  // Reads the signature, then the key, then verifies, and gives the first error met. Tests can so
  // compare one text whichever step refused. The key goes through its base64 form, as the
  // configuration carries it.
  ops::TextResult<void> check(const std::string& signature_text, const std::string& bytes) {
    auto sig = read_signature(signature_text);
    if (!sig) return sig.error();
    auto key = read_public_key_base64(keys_.base64());
    if (!key) return key.error();
    return verify(*key, *sig, bytes_of(bytes));
  }

  std::string signed_text(const std::string& content, bool whole = false) {
    const auto file = dir_.file("update.tar.gz", content);
    return keys_.sign(file, whole);
  }

  testkit::TempDir dir_;
  // Made inside `dir_`, so it has to be declared after it: members are initialised in the order of
  // declaration.
  testkit::KeyPair keys_{dir_ / "keys"};
};

TEST_F(MinisignTest, BothFormsHold) {
  const std::string content = testkit::noise(100000, 1);
  for (bool whole : {false, true}) {
    auto checked = check(signed_text(content, whole), content);
    EXPECT_TRUE(checked) << (whole ? "whole: " : "prehashed: ") << checked.error();
  }
}

TEST_F(MinisignTest, AnEmptyFileIsSignedLikeAnyOther) {
  auto checked = check(signed_text(""), "");
  EXPECT_TRUE(checked) << checked.error();
}

TEST_F(MinisignTest, AnotherKeysSignatureIsRefusedByItsId) {
  const testkit::KeyPair other(dir_ / "other");
  const auto file = dir_.file("f", "payload");
  // The bytes are the same ones that were signed, so the key is all that differs. The expected
  // text is the one about the key, not the one for a signature that doesn't match.
  EXPECT_EQ(check(other.sign(file), "payload").error(), "the update is signed by another key");
}

TEST_F(MinisignTest, ASignatureOfOtherBytesIsRefused) {
  for (bool whole : {false, true}) {
    // "payloaD" has the length of "payload" and differs in its last letter, so a check of lengths
    // alone could not tell them apart.
    EXPECT_EQ(check(signed_text("payload", whole), "payloaD").error(), "the update's signature does not match it");
  }
}

TEST_F(MinisignTest, TheUntrustedCommentMayChangeButNotTheTrustedOne) {
  const auto text = signed_text("payload");
  auto untrusted = check(with_line(text, 0, "untrusted comment: anything at all"), "payload");
  EXPECT_TRUE(untrusted) << untrusted.error();
  EXPECT_EQ(check(with_line(text, 2, "trusted comment: timestamp:1\tfile:other"), "payload").error(),
            "the update's trusted comment is not signed by its key");
}

// A signature with the right key id but another key's bytes must still fail the check itself.
TEST_F(MinisignTest, AKeyIdCopiedOntoAnotherKeysSignatureIsRefused) {
  const testkit::KeyPair other(dir_ / "other");
  const auto file = dir_.file("f", "payload");
  auto theirs = read_signature(other.sign(file));
  auto ours = read_public_key_base64(keys_.base64());
  ASSERT_TRUE(theirs && ours);
  // With the ids made equal, the refusal by id can't happen, and the result rests on the
  // signature's arithmetic alone.
  theirs->key_id = ours->key_id;
  EXPECT_EQ(verify(*ours, *theirs, bytes_of(std::string("payload"))).error(),
            "the update's signature does not match it");
}

TEST_F(MinisignTest, TextsThatAreNotSignaturesAreRefusedWithTheirReason) {
  const auto good = signed_text("payload");
  const std::string prefix = "the update's signature can't be read: ";
  // Each case spoils one line of a good signature, apart from the first. "RWQ=" and "AAAA" are
  // valid base64 but decode to 2 and 3 bytes, so they fail by length; the last case has 2 + 72 =
  // 74 bytes, the right length, and so gets as far as the algorithm check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is not a signature file"},
      {with_line(good, 0, "comment: x"), "it is not a signature file"},
      {with_line(good, 2, "comment: x"), "it is not a signature file"},
      {with_line(good, 1, "RWQ="), "the signature line is not 74 bytes of base64"},
      {with_line(good, 1, "not base64 at all!"), "the signature line is not 74 bytes of base64"},
      {with_line(good, 3, "AAAA"), "the global signature is not 64 bytes of base64"},
      {with_line(good, 1, testkit::to_base64("Xx" + std::string(72, 'a'))), "unknown signature algorithm"},
  };
  for (const auto& [text, why] : cases) {
    auto sig = read_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error(), prefix + why) << text;
  }
  EXPECT_EQ(read_signature_base64("%%%").error(), prefix + "it is not base64 text");
}

TEST_F(MinisignTest, LineEndsMayBeCrLf) {
  std::string text = signed_text("payload");
  std::string crlf;
  // The trusted comment is signed without its line end, so this holds only if the reader drops the
  // '\r' before checking the global signature.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto checked = check(crlf, "payload");
  EXPECT_TRUE(checked) << checked.error();
}

TEST(MinisignKey, KeyTextsAreReadOrRefusedWithTheirReason) {
  const std::string prefix = "the update key can't be read: ";
  // 2 bytes of algorithm, 8 of key id and 32 of key make the 42 bytes a key line must hold.
  const std::string good_line = testkit::to_base64("Ed" + std::string(40, '\1'));
  // A comment line with no key line after it gets the same reason as a missing comment. The "EE"
  // key also has 42 bytes, so its algorithm is what is refused, not its length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it does not begin with an untrusted comment"},
      {"untrusted comment: k\n", "it does not begin with an untrusted comment"},
      {"comment: k\n" + good_line + "\n", "it does not begin with an untrusted comment"},
      {"untrusted comment: k\nRWQ=\n", "the key line is not 42 bytes of base64"},
      {"untrusted comment: k\n" + testkit::to_base64("EE" + std::string(40, '\1')) + "\n",
       "the key is not an Ed25519 key"},
  };
  for (const auto& [text, why] : cases) {
    auto key = read_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), prefix + why) << text;
  }
  auto key = read_public_key("untrusted comment: k\n" + good_line + "\n");
  ASSERT_TRUE(key) << key.error();
  // The first byte of the id and the last byte of the key are looked at, which shows that the 40
  // bytes after the algorithm were split and copied to their end.
  EXPECT_EQ(key->key_id[0], 1);
  EXPECT_EQ(key->key[31], 1);
}

// The key the program ships with is a key this reader takes.
TEST(MinisignKey, TheConfiguredKeyReads) {
  auto key = read_public_key_base64(shell::app_config().updater_pubkey);
  EXPECT_TRUE(key) << key.error();
}

}  // namespace updater_minisign_test
}  // namespace quorvel::desktop::updater
