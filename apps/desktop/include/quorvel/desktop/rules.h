#pragma once
// Cleaning rules: the user's standing instructions kept in the settings ("clean build folders
// left alone for 30 days and larger than 100 MB, only under ~/dev, and ask first"). A rule is
// checked by `Rule::validate`, read and written as JSON wherever it travels (the settings file,
// command arguments and replies), matched against the last scan report by `rules::matches`,
// and one matched folder is measured again by `rules::still_matches` just before an automatic
// run acts on it. Nothing here keeps state between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop {

// What a rule looks at. `kinds` belongs to `artifacts` alone: the build-folder kinds compared
// byte for byte with an artifact's kind; empty means every kind.
struct RuleTarget {
  enum class Kind : std::uint8_t { artifacts, caches, scratch, gone_sessions };
  Kind kind = Kind::caches;
  std::vector<std::string> kinds;

  static RuleTarget artifacts(std::vector<std::string> kinds) { return {Kind::artifacts, std::move(kinds)}; }
  static RuleTarget caches() { return {Kind::caches, {}}; }
  static RuleTarget scratch() { return {Kind::scratch, {}}; }
  static RuleTarget gone_sessions() { return {Kind::gone_sessions, {}}; }
  bool operator==(const RuleTarget&) const = default;
};

// What a rule's matches lead to: an offer to the user, or a move to the Trash without asking.
// JSON "ask" and "auto".
enum class RuleMode : std::uint8_t { ask, auto_ };

// One cleaning rule, as the settings keep it.
struct Rule {
  std::string id;    // 1 to 32 of A-Z, a-z, 0-9 and "-"
  std::string name;  // not blank, at most 60 characters
  bool enabled = false;
  RuleTarget target;
  std::uint32_t min_age_days = 0;   // 1 to 3650
  std::uint32_t min_mb = 0;         // decimal megabytes, 0 for any size; at most 1,000,000
  std::optional<std::filesystem::path> under;  // only items inside this absolute folder
  RuleMode mode = RuleMode::ask;
  std::optional<std::int64_t> auto_since;  // ms; when the rule last became automatic

  // Success, or the first failing check's English sentence: "a rule needs a short id and name",
  // "a rule's days must be 1 to 3650", "a rule's size must be at most 1,000,000 MB", "too many
  // or too long folder kinds", "a rule's folder must be an absolute path", "sessions are never
  // cleaned without asking".
  ops::TextResult<void> validate() const;

  bool operator==(const Rule&) const = default;
};

// What `rule_matches` replies about one rule's matches: all of them, the ready ones (safe,
// what an automatic run would move now) and those to review.
struct RuleMatchSummary {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t ready = 0;
  std::uint64_t ready_bytes = 0;
  std::uint64_t review = 0;
  bool operator==(const RuleMatchSummary&) const = default;
};

namespace rules {

// One item a rule finds in a report.
struct Match {
  std::filesystem::path path;  // for gone sessions, the project folder that no longer exists
  std::string_view kind;       // "artifact", "cache", "scratch" or "claude_project"
  std::uint64_t bytes = 0;     // as the report gives it
  std::uint32_t days = 0;      // whole days since last touched, held at the 32-bit maximum
  core::RiskClass risk = core::RiskClass::unknown;  // always review for gone sessions
  bool operator==(const Match&) const = default;
};

// The items of `report` that `rule` finds at `now_ms`, in report order. Whether the rule is
// enabled plays no part. A build output, cache or scratch folder matches when both its times
// are known and the later lies at or before the rule's cutoff (never in the future), it is big
// enough, lies under the rule's folder when one is set, and lies in no worktree with recent or
// unknown commits, no project in use and no running session's folder (nor holds one). A gone
// Claude Code project matches when its folder is gone, it is not running, was last used at or
// before the cutoff and is big enough. Never fails.
std::vector<Match> matches(const Rule& rule, const scan::ScanReport& report, std::int64_t now_ms);

// Measures `path` afresh and answers whether it still meets `rule`'s age and size at `now_ms`:
// a real folder (a final link not followed), both its newest times known, at or before the
// cutoff, and its own bytes (allocated minus those still linked from outside and those shared
// with clones) at least the rule's size. Anything else in its place, and every measuring
// problem, such as a folder deleted since the scan, answers false.
bool still_matches(const Rule& rule, const std::filesystem::path& path, std::int64_t now_ms);

// Counts and sums `found` into the reply of `rule_matches`.
RuleMatchSummary summarize(const std::vector<Match>& found);

}  // namespace rules

// The rule in `value`. Required: `id`, `name`, `enabled`, `target` (with "kind", and "kinds"
// for artifacts), `min_age_days` and `mode`; `min_mb` defaults to 0, `under` and `auto_since`
// to absent (null too). Unknown keys are ignored. Checks only the shape, never the limits of
// `validate`: fails with a text naming the field for a missing field, a value of another type,
// a number outside its width ("invalid value: integer `4294967296`, expected u32 for
// `min_age_days`") or an unknown target kind or mode.
ops::TextResult<Rule> rule_from_json(const core::Json& value);

// `rule_from_json` of a JSON text read strictly: a key given twice fails the read.
ops::TextResult<Rule> read_rule(std::string_view text);

// Writes {"id","name","enabled","target":{"kind",["kinds"]},"min_age_days","min_mb","under",
// "mode","auto_since"} in that order, an absent `under` or `auto_since` as null. A name, kind
// or folder that is not valid UTF-8 fails the writer.
void write_json(core::JsonWriter& w, const RuleTarget& target);
void write_json(core::JsonWriter& w, const Rule& rule);
// {"items","bytes","ready","ready_bytes","review"}.
void write_json(core::JsonWriter& w, const RuleMatchSummary& summary);

// The compact text of a rule, or the serialization error of the writer.
core::Result<std::string> to_json_text(const Rule& rule);

std::string_view target_kind_name(RuleTarget::Kind kind);
std::string_view mode_name(RuleMode mode);

}  // namespace quorvel::desktop
