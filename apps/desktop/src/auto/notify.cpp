// The one notification of what the automatic rules moved.
#include <limits>

#include "quorvel/desktop/auto_rules.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::auto_ {

// Runs that moved nothing add neither their name nor their bytes, and when none moved anything no
// notification is sent. The names follow the order of `runs`; a rule occurring twice is named
// twice.
void notify_runs(shell::App& app, const std::vector<RuleRun>& runs, std::string_view language) {
  std::uint64_t bytes = 0;
  std::string names;
  for (const auto& r : runs) {
    if (r.moved == 0) continue;
    // `bytes` stops at the largest value instead of wrapping.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - bytes;
    bytes = r.bytes_moved > room ? std::numeric_limits<std::uint64_t>::max() : bytes + r.bytes_moved;
    if (!names.empty()) names += ", ";
    names += r.rule_name;
  }
  if (names.empty()) return;
  const std::string body =
      texts::fill(language, texts::Key::rule_trashed, {{"size", texts::size(language, bytes)}, {"rule", names}});
  app.notify("Quorvel", body);
}

}  // namespace quorvel::desktop::auto_
