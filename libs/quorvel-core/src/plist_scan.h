#pragma once
// What a property list's bytes say before libplist reads them: how deeply its containers nest
// (libplist builds and frees its tree by recursion), the keys its top-level dictionary names,
// and, for XML, whether anything follows the top-level value.

#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"

namespace quorvel::core::plist {

// The most containers (arrays, dictionaries, sets) a readable document nests, the top one included.
inline constexpr int kMaxDepth = 64;

inline Error not_a_property_list() { return Error::serialization("not a property list"); }
inline Error nested_too_deep() {
  return Error::serialization("property list nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

struct Outline {
  // The top-level dictionary's keys as libplist reads them, in order, repeats kept.
  std::vector<std::string> top_keys;
  bool text_after_end = false;
};

// Reads the tags of an XML property list the way libplist does. Refuses (serialization error)
// a document nested deeper than `kMaxDepth`, a top-level key whose end is not `</key>`, an end
// tag that closes another element, a tag or declaration whose end depends on how quotes or
// brackets are read (there the parser's view and this one could part), and a self-closing
// top-level container with anything after it (libplist reads what follows into it).
Result<Outline> outline_xml(std::string_view text);

// Walks a binary property list's objects from its top object without recursion. Refuses a
// document nested deeper than `kMaxDepth`, one whose objects refer back to themselves, one that
// would expand to more values than it has bytes (containers shared many times over), and one
// whose containers can't be located.
Result<Outline> outline_binary(std::string_view bytes);

}  // namespace quorvel::core::plist
