#pragma once
// Every form of secret an excerpt hides, as one table of RE2 patterns (UTF-8), each with what is
// hidden around the place it finds.

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::desktop::search::secrets {

// What is hidden around a place a pattern found.
enum class Reach {
  groups,         // the capturing groups that took part, else the whole match
  value,          // a key's value: the groups before the last kValueForms name the key, one of
                  // those holds the value (the last one a bare value, followed over line breaks);
                  // a value such as true, 3 or a plain word is no secret
  said_value,     // the same without a key's name, said of a password in a sentence (use X as
                  // the password): a value that reads as a word is no secret either
  said,           // a secret word (the first group, or the second in a language written without
                  // spaces); the value its sentence links to it
  userinfo,       // user:password (the groups) before @ and a host, unless it is a scheme's path
  key_tail,       // the last short line of key text (the group) after a full one
  table,          // the columns of a table's rows whose header (the group) names a secret
  basic_pair,     // a word (the group) that is the Base64 of user:password
  word,           // the word core the match begins in
  prefixed_word,  // that word core when the match opens it and it holds at least 12 bytes
  run,            // the opaque parts of a run of key-like characters
  split_token,    // a known token's start (the first group) and its pieces on the lines after
};

// The groups of the forms a value takes after its key, the bare form last.
inline constexpr int kValueForms = 7;

// Which one pass over a message tells whether a detector's pattern may occur in it: the patterns
// of one kind share a set (the product of all of them in one set has too many states on long
// Base64 text).
enum class Kind {
  key_text,  // tokens, key blocks, Base64 and hex runs
  places,    // addresses, headers, command lines, files of credentials
  names,     // keys and secret words, their values
};
inline constexpr std::size_t kKinds = 3;

struct Detector {
  std::string pattern;
  Reach reach;
  Kind kind;
};

// The table, in no particular order: every detector runs on its own.
std::vector<Detector> detectors();

// A known token whole (one published prefix from its shortest real length on, or a JSON Web
// Token), for a full match.
std::string known_token();

// The published prefix a known token begins with.
std::string token_prefix();

// What may follow a piece of a known token that a line break cut: the break (a line feed or
// carriage return, or one written as JSON writes it), the marks of a quoted reply and the token
// characters of the next line (the first group), for a match anchored at the break.
std::string token_continuation();

// A column name of a table that says the column holds secrets, for a full match.
std::string column_name();

}  // namespace quorvel::desktop::search::secrets
