#pragma once
// Every form of secret an excerpt hides, as one table of RE2 patterns (UTF-8), each with what is
// hidden around the place it finds.

#include <string>
#include <vector>

namespace quorvel::desktop::search::secrets {

// What is hidden around a place a pattern found.
enum class Reach {
  groups,         // the capturing groups that took part, else the whole match
  value,          // the same, a bare value (the last group) without the delimiters at its end
  word,           // the word core the match begins in
  prefixed_word,  // that word core when the match opens it and it holds at least 12 bytes
  run,            // the opaque parts of a run of key-like characters
  split_token,    // a known token's start (the first group) and its pieces on the lines after
};

struct Detector {
  std::string pattern;
  Reach reach;
};

// The table, in no particular order: every detector runs on its own.
std::vector<Detector> detectors();

// A known token whole (one published prefix from its shortest real length on, or a JSON Web
// Token), for a full match.
std::string known_token();

// The published prefix a known token begins with.
std::string token_prefix();

// What may follow a piece of a known token that a line break cut: the break (a line feed or
// carriage return, or one written as JSON writes it) and the token characters of the next line
// (the first group), for a match anchored at the break.
std::string token_continuation();

}  // namespace quorvel::desktop::search::secrets
