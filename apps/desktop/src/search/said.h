#pragma once
// Values of secrets as people write them after a key or in a sentence, judged on the message's
// characters: what a key's name says of its value, whether a value is one at all (true, 3 and a
// plain word are not), where the value a sentence links to its secret word lies, and the rest of
// a value that a line break cut.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/desktop/search_excerpt.h"

namespace quorvel::desktop::search::said {

// What a key's name says of its value.
enum class Name {
  none,      // nothing secret: a file, a length or a type named after a secret (password_file)
  weak,      // a word that is secret only now and then (key, session, private, cookie)
  secret,    // a token, a secret, an API key
  password,  // a password or a PIN, which may be a number
};

// What the name `name` (as a pattern found it, maybe with a character before it) says.
Name name_of(std::u32string_view name);

// How sure the words around a value are that it is the secret.
enum class Link {
  close,   // a sign right after the key: key: x, key = x
  word,    // a linking word right after the secret word: password is x
  loose,   // a few words between, or said of a password (use x as the password)
  to,      // after "to" (set the password to x)
};

// Whether `value` is a secret after a key named `name`. Not: signs alone, true, false, null, a
// number (but a password's of four digits or more), a plain lower-case word (also before ! or ?);
// linked by a word, a word in capitals; a few words later, a word with a capital first letter;
// linked by a word to a name that is no password's, words joined by hyphens (a JWT-based token);
// after "to", a value without a digit, or an address. In quotes any word is one, but after a
// weak name.
bool is_secret(std::u32string_view value, bool quoted, Name name, Link link);

// The ends of the words of one text (runs of characters that are not white space, a line break
// written as JSON writes it ending one too), the last one remembered for the places asked for
// inside it, so that reading every secret word of a long word costs one walk over it.
class Words {
 public:
  explicit Words(std::u32string_view text) : text_(text) {}
  std::u32string_view text() const { return text_; }
  std::size_t end_of(std::size_t at);

 private:
  std::u32string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A value found and where to look on.
struct Value {
  std::optional<Span> span;  // characters
  bool bare = false;         // not in quotes
  std::size_t next = 0;      // characters
};

// The value the sentence links to the secret word that ends at `name_end` in `text`: after a sign
// or a linking word (is, was, ist, lautet, est, es, è, é, to, jest, это, це, adalah, là, "=", ":",
// a dash) that follows it in the same sentence, maybe a few words later; in Chinese, Japanese and
// Korean after 是, 为, は, 는 and their like; right after it when the word is a password's or a
// secret's and the value could be no word. None when the sentence holds none, or when a word on
// the way is longer than any value is.
Value said_after(Words& words, std::size_t name_end, Name name);

// The pieces of a value cut by line breaks: what fills each of the lines after `end`, where a
// bare value ended with its line, as long as it looks like key text (letters and digits mixed,
// Base64 signs) and not like a word. Lines of a quoted reply lose their marks (>).
std::vector<Span> continued(std::u32string_view text, std::size_t end);

// A bare value's characters in `word` without what opens and closes it around: brackets, quotes,
// Markdown emphasis, and the punctuation of a sentence but ! and ?.
Span trimmed(std::u32string_view text, Span word);

// Whether `piece` reads as a word: a letter, then only lower-case letters.
bool reads_as_word(std::u32string_view piece);

// Whether `piece` looks like key text: it holds a digit, a Base64 sign or a slash (and no dot),
// or letters of both cases in about equal shares, and it does not read as a word.
bool is_key_text(std::u32string_view piece);

}  // namespace quorvel::desktop::search::said
