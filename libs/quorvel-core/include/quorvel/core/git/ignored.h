#pragma once
// Sorting an ignored path into what looks irreplaceable (keys, credentials, local databases,
// infrastructure state, unapplied changes, work in progress), what tools re-create, and the rest.
// Looks at the path's text only, never at the file system.

#include <string>
#include <string_view>

namespace quorvel::core {

struct IgnoredClass {
  enum class Kind { regenerable, valuable, unknown };

  static IgnoredClass regenerable() { return {Kind::regenerable, {}}; }
  static IgnoredClass valuable(std::string reason) { return {Kind::valuable, std::move(reason)}; }
  static IgnoredClass unknown() { return {Kind::unknown, {}}; }

  Kind kind = Kind::unknown;
  std::string reason;  // why a valuable entry is valuable, such as "private key"; empty otherwise

  bool operator==(const IgnoredClass&) const = default;
};

namespace git::ignored {

// Classifies one path, usually relative to the worktree as git prints it. A valuable name wins
// even inside a regenerable folder.
IgnoredClass classify(std::string_view path);

}  // namespace git::ignored
}  // namespace quorvel::core
