/*
 * Turns the reasons gathered by the checks into one assessment with a single risk. Reasons are
 * added one by one, then finish, called on an rvalue, folds repeats and long groups, takes the
 * risk from the highest effect left and sorts the reasons by effect, highest first. Folding can't
 * change the risk, since a group is cut short only after five of its reasons are kept.
 */
#include "quorvel/safety/verdict.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quorvel::safety {

namespace {

constexpr std::size_t kKeptPerGroup = 5;

bool same_group(const Reason& a, ReasonCode code, ReasonEffect effect) {
  return a.code == code && a.effect == effect;
}

// The reasons left out of one (effect, code) group. The texts are remembered so that a repeat
// of a text already left out is not counted a second time.
struct Overflow {
  ReasonCode code;
  ReasonEffect effect;
  std::vector<std::string> details;
};

class Folder {
 public:
  // Eight different texts with one code and effect give five kept reasons and three remembered
  // ones, which finish sums up as "and 3 more like the above". A repeat is dropped before the
  // count, so it takes up no slot.
  void take(Reason&& reason) {
    if (is_repeat(reason)) return;
    std::size_t kept = static_cast<std::size_t>(std::count_if(
        result_.begin(), result_.end(), [&](const Reason& r) { return same_group(r, reason.code, reason.effect); }));
    if (kept < kKeptPerGroup) {
      result_.push_back(std::move(reason));
      return;
    }
    overflow_for(reason.code, reason.effect).details.push_back(std::move(reason.detail));
  }

  std::vector<Reason> finish() && {
    for (const Overflow& o : overflows_) {
      result_.push_back(Reason{o.code, o.effect, "and " + std::to_string(o.details.size()) + " more like the above", {}});
    }
    return std::move(result_);
  }

 private:
  bool is_repeat(const Reason& reason) const {
    auto equal = [&](const Reason& r) { return same_group(r, reason.code, reason.effect) && r.detail == reason.detail; };
    if (std::any_of(result_.begin(), result_.end(), equal)) return true;
    for (const Overflow& o : overflows_) {
      if (o.code == reason.code && o.effect == reason.effect &&
          std::find(o.details.begin(), o.details.end(), reason.detail) != o.details.end()) {
        return true;
      }
    }
    return false;
  }

  // The reference points into overflows_ and may dangle once another group is added, so use it at
  // once, as take does.
  Overflow& overflow_for(ReasonCode code, ReasonEffect effect) {
    for (Overflow& o : overflows_) {
      if (o.code == code && o.effect == effect) return o;
    }
    return overflows_.emplace_back(Overflow{code, effect, {}});
  }

  std::vector<Reason> result_;
  std::vector<Overflow> overflows_;
};

RiskClass risk_of(ReasonEffect worst) {
  switch (worst) {
    case ReasonEffect::block: return RiskClass::blocked;
    case ReasonEffect::unknown: return RiskClass::unknown;
    case ReasonEffect::review: return RiskClass::review;
    case ReasonEffect::info: return RiskClass::safe;
  }
  // Reached only by a value outside the enumerators, which must not pass as safe.
  return RiskClass::unknown;
}

}  // namespace

void Verdict::add(ReasonCode code, ReasonEffect effect, std::string_view detail) {
  reasons.push_back(Reason{code, effect, std::string(detail), {}});
}

void Verdict::add(ReasonCode code, ReasonEffect effect, std::string&& detail) {
  reasons.push_back(Reason{code, effect, std::move(detail), {}});
}

Assessment Verdict::finish(std::int64_t evidence_at_ms) && {
  Folder folder;
  for (Reason& r : reasons) folder.take(std::move(r));
  std::vector<Reason> kept = std::move(folder).finish();

  ReasonEffect worst = ReasonEffect::info;
  // Compares enumerator values, as the sort below does, so the declaration order of ReasonEffect
  // decides which effect wins.
  for (const Reason& r : kept) worst = std::max(worst, r.effect);
  RiskClass risk = risk_of(worst);

  // A verdict without reasons keeps the starting info effect, so it counts as safe and gets this
  // reason as its only one.
  if (risk == RiskClass::safe &&
      std::none_of(kept.begin(), kept.end(), [](const Reason& r) { return r.code == ReasonCode::all_checks_passed; })) {
    kept.push_back(Reason{ReasonCode::all_checks_passed, ReasonEffect::info, "every check for this operation passed", {}});
  }
  // Stable, so reasons of equal effect stay in the order they were added, with the summaries after
  // them.
  std::stable_sort(kept.begin(), kept.end(), [](const Reason& a, const Reason& b) { return a.effect > b.effect; });

  return Assessment{std::move(target), operation, risk, std::move(kept), evidence_at_ms};
}

// Zero takes the plural word: 0 gives "0 staged changes", 1 gives "1 staged change".
std::string plural(std::uint32_t count, std::string_view singular, std::string_view plural_word) {
  std::string out = std::to_string(count);
  out += ' ';
  out += count == 1 ? singular : plural_word;
  return out;
}

}  // namespace quorvel::safety
