/*
 * Maps runtime keys to Runtime values, and runtimes and version managers to their display names,
 * through tables indexed by enumerator value.
 */
#include "quorvel/safety/version_rule.h"

#include <array>

#include "quorvel/core/text.h"

namespace quorvel::safety::runtimes {

namespace {

struct RuntimeInfo {
  std::string_view display;
  std::array<std::string_view, 2> keys;
};

// Row order must match the numbering of Runtime's values. An empty key fills an unused slot and
// never matches, so from_key can't return the Cypress row.
constexpr std::array<RuntimeInfo, 8> kRuntimes{{
    {"Node", {"node", "nodejs"}},
    {"Python", {"python", ""}},
    {"Ruby", {"ruby", ""}},
    {"pnpm", {"pnpm", ""}},
    {"Yarn", {"yarn", ""}},
    {"npm", {"npm", ""}},
    {"Flutter", {"flutter", ""}},
    {"Cypress", {"", ""}},
}};

// Indexed by VersionManager without a bounds check, so both orders must agree.
constexpr std::array<std::string_view, 12> kManagers{
    "nvm", "fnm", "Volta", "mise", "asdf", "rbenv", "pyenv", "uv", "pnpm", "Corepack", "FVM", "Cypress"};

}  // namespace

std::optional<Runtime> Runtime::from_key(std::string_view key) {
  const std::string trimmed = core::text::trim(key);
  if (trimmed.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kRuntimes.size(); ++i) {
    // The match is exact and case-sensitive: " nodejs " trims to a key of row 0, "Node" finds
    // nothing.
    for (std::string_view k : kRuntimes[i].keys)
      if (!k.empty() && k == trimmed) return Runtime(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view Runtime::display_name() const { return kRuntimes[value_].display; }

std::string_view display_name(VersionManager manager) { return kManagers[static_cast<std::size_t>(manager)]; }

}  // namespace quorvel::safety::runtimes
