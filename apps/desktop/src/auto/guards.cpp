// Which rules run unattended, and whether what a rule found is a plausible amount to move.
#include <limits>
#include <set>

#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/auto_rules.h"

namespace quorvel::desktop::auto_ {

namespace {

std::uint64_t add_held(std::uint64_t a, std::uint64_t b) {
  // Comparing with the room left above `a` avoids the wrap-around: a sum that does not fit becomes
  // the largest value, so a huge total can't pass as a small one.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t times_three_held(std::uint64_t n) {
  return n > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : n * 3;
}

// Counts the different folders the matches lie directly in: /a/x, /a/y and /b/z give 2.
std::size_t distinct_parents(const std::vector<rules::Match>& kept) {
  std::set<std::vector<std::string>> parents;
  for (const auto& m : kept) {
    auto parts = core::path::components(m.path);
    // "/" and a lone name have no parent folder to count.
    if (parts.size() < 2) continue;
    parts.pop_back();
    parents.insert(std::move(parts));
  }
  return parents.size();
}

// The unsigned "estimated_bytes" of a journalled plan, or 0.
std::uint64_t planned_estimate(const std::string& plan_json) {
  auto plan = core::parse_strict(plan_json);
  if (!plan || !plan->is_object()) return 0;
  auto it = plan->find("estimated_bytes");
  if (it == plan->end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string batch_source(const Rule& rule) { return "rule:" + rule.id; }

// Pausing the rules overrules each rule's own switch, and a rule in automatic mode still stays out
// while `auto_since` is unset.
bool takes_part(const Settings& settings, const Rule& rule) {
  return !settings.rules_paused && rule.enabled && rule.mode == RuleMode::auto_ && rule.auto_since.has_value() &&
         rule.target.kind != RuleTarget::Kind::gone_sessions;
}

// The fixed limits are inclusive and apply whether or not an earlier size is known.
bool plausible(const std::vector<rules::Match>& kept, std::optional<std::uint64_t> previous) {
  std::uint64_t total = 0;
  for (const auto& m : kept) total = add_held(total, m.bytes);
  // Growth counts against the rule only above the free allowance. Past it, a previous 100 lets 300
  // through and stops 301, and a previous 0 stops everything.
  if (previous && total > kFreeAllowance && total > times_three_held(*previous)) return false;
  return kept.size() <= kMaxItems && total <= kMaxBytes && distinct_parents(kept) <= kMaxParents;
}

// None means no earlier batch or a journal that could not be read, and `plausible` then skips the
// growth test. Zero is different: a batch was found, but no succeeded operation in it has a usable
// estimate.
std::optional<std::uint64_t> previous_size(core::Store& store, std::string_view source) {
  auto last = store.last_batch_from(source);
  if (!last || !*last) return std::nullopt;
  auto operations = store.batch_operations(**last);
  if (!operations) return std::nullopt;
  std::uint64_t bytes = 0;
  for (const auto& op : *operations) {
    if (op.status == core::OperationStatus::succeeded) bytes = add_held(bytes, planned_estimate(op.plan_json));
  }
  return bytes;
}

}  // namespace quorvel::desktop::auto_
