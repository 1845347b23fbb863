/*
 * Checks a rule's values against fixed limits in a set order and returns the text of the first one
 * broken, or an empty result when all hold. The rule itself is not altered. The last check ties
 * two fields together, the target and the mode.
 */
#include <algorithm>

#include "quorvel/core/text.h"
#include "quorvel/desktop/rules.h"

namespace quorvel::desktop {

namespace {

constexpr std::size_t kMaxIdBytes = 32;
constexpr std::size_t kMaxNameChars = 60;
constexpr std::uint32_t kMaxDays = 3650;
constexpr std::uint32_t kMaxMb = 1'000'000;
constexpr std::size_t kMaxKinds = 32;
constexpr std::size_t kMaxKindBytes = 64;

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool good_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && std::all_of(id.begin(), id.end(), id_char);
}

// The length limit counts the name as typed, spaces around it included.
bool good_name(const std::string& name) {
  // The cut prefix is as long as the whole name only when nothing was cut, so comparing byte sizes
  // enforces a limit counted in characters.
  return !core::text::trim(name).empty() && core::text::first_chars(name, kMaxNameChars).size() == name.size();
}

bool good_kinds(const RuleTarget& target) {
  if (target.kind != RuleTarget::Kind::artifacts) return true;
  if (target.kinds.size() > kMaxKinds) return false;
  return std::all_of(target.kinds.begin(), target.kinds.end(),
                     [](const std::string& k) { return !k.empty() && k.size() <= kMaxKindBytes; });
}

}  // namespace

ops::TextResult<void> Rule::validate() const {
  if (!good_id(id) || !good_name(name)) return std::string("a rule needs a short id and name");
  // Zero is refused, so the cutoff that matching derives lies at least one day before now.
  if (min_age_days < 1 || min_age_days > kMaxDays) return std::string("a rule's days must be 1 to 3650");
  if (min_mb > kMaxMb) return std::string("a rule's size must be at most 1,000,000 MB");
  if (!good_kinds(target)) return std::string("too many or too long folder kinds");
  // An empty path fails here too, having no leading slash.
  if (under && !under->native().starts_with('/')) return std::string("a rule's folder must be an absolute path");
  if (target.kind == RuleTarget::Kind::gone_sessions && mode == RuleMode::auto_) {
    return std::string("sessions are never cleaned without asking");
  }
  return {};
}

}  // namespace quorvel::desktop
