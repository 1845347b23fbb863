#pragma once
// The short excerpt a transcript search shows around a match, with everything that looks like a
// credential hidden behind six bullets. A message is handled as Unicode scalar values: every
// position, range and context length counts characters; only the length tests of the masking
// rules count UTF-8 bytes. Pure computation on one message; nothing is kept between calls.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::desktop::search {

// A half-open character range [start, end) of a message that is never shown.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// What stands for a whole hidden span: six U+2022 BULLET characters.
inline constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
// Marks context that was cut off: U+2026.
inline constexpr std::string_view kEllipsis = "\u2026";
// Characters of context shown on each side of a match.
inline constexpr std::size_t kContext = 70;

// The characters of UTF-8 text, each invalid sequence replaced by U+FFFD.
std::u32string decode(std::string_view utf8);

// The ranges of `text` to hide, in text order, never overlapping nor touching. Hidden are:
// - values of keys whose name says secret, the name a whole word (password, pass, pwd, pw, PIN,
//   secret, token, key, auth, credential, private, access, session, cookie, in any case, joined
//   to other parts by _ . or -, at a camel-case hump, or after capitals for the longer ones; their
//   like in the 16 other languages of the interface), as `k=v`, `k: v` (also with a full-width
//   colon or equals sign), `"k": "v"`, JSON escaped once or twice inside JSON or with its quotes
//   written \u0022, `**k**: v`, `--k v`, `<k>v</k>`, a Dockerfile's `ENV k v`, with the value on
//   the next line (also after a shell's `\`) and the rest of a bare value that a line break cut,
//   in a quoted reply too. A value is no secret when it is true, false, null, a number (but four
//   digits or more after a password's or PIN's key) or a plain lower-case word (unless quoted,
//   after a key that is no weak one such as session or key), nor after a name that only speaks
//   of a secret (password_file, --password-stdin);
// - a secret said in a sentence: a password, passphrase, PIN, token, secret or API key word of
//   any of the 17 languages, then in the same sentence, maybe a few words later, a linking word
//   or sign (is, was, ist, lautet, est, es, è, to, 是, は, 는, ":", "=", a dash) and the value;
//   "password " and a value that is no plain word; "use VALUE as the password";
// - the last field of a .pgpass line; the password of `mysql -pVALUE`, `sshpass -p`,
//   `docker login -p`, `redis-cli -a`, `curl -u user:pass`, a value echoed into
//   `--password-stdin` or `sudo -S`, and a .netrc entry's password and account (machine or
//   default); the cells of a table's password, token or key columns;
// - the user information of a URL (also with its slashes escaped as \/), user:password@host
//   without a scheme, user/password@ of a database connection, Authorization,
//   Proxy-Authorization and Cookie header values, a credential after Bearer or Basic, a word
//   that is the Base64 of user:password, Azure account keys and signatures, Slack and Discord
//   webhook paths;
// - tokens that begin with a published prefix (GitHub, GitLab, Slack, OpenAI and Anthropic
//   style, AWS, Google, Stripe, SendGrid, npm, PyPI, Hugging Face, Twilio and others), from the
//   shortest length such a token has, with the rest of one that line breaks split (also in a
//   quoted reply); JSON Web Tokens;
// - PEM and OpenSSH key blocks whole, first and last lines included, also one that the message
//   cuts at its start or end, and the last short line of key text pasted without them;
// - runs of 32 or more Base64, Base64url or hex characters that mix letters and digits (or both
//   letter cases); in a path or an address each part between slashes is judged alone, and a
//   name and its value joined by = apart. An id stays: up to 40 lower-case hex digits (a git
//   object id, an MD5 digest) or a UUID anywhere, 64 or 128 right after a word such as "commit",
//   "sha256" or "integrity", a Subresource Integrity digest (sha512-…);
// - the whole word (less its delimiters) that holds a key assignment such as "password=" (ASCII
//   letters in any case) or that opens with one of twelve token prefixes and holds at least 12
//   bytes.
std::vector<Span> masked_spans(std::u32string_view text);

// The characters [from, to) of `text` as UTF-8, each white-space character as one space and
// each span of `spans` (as `masked_spans` gives them) that the range touches as one whole
// bullet text, even where the span reaches outside the range. Needs from <= to <= text.size().
std::string excerpt(std::u32string_view text, const std::vector<Span>& spans, std::size_t from, std::size_t to);

// The three texts a hit shows.
struct MatchExcerpt {
  std::string before;   // up to 70 characters before the match; "…" first when cut
  std::string matched;  // the match, or the bullets when it touches a hidden span
  std::string after;    // up to 70 characters after the match; "…" last when cut
  bool masked = false;
  bool operator==(const MatchExcerpt&) const = default;
};

// The excerpt of the match [start, end) of `text`. A match that touches a hidden span grows to
// cover it whole, so that neither context shows a piece of a hidden word. Needs
// start <= end <= text.size().
MatchExcerpt match_excerpt(std::u32string_view text, const std::vector<Span>& spans, std::size_t start,
                           std::size_t end);

}  // namespace quorvel::desktop::search
