#pragma once
// What `quorvel clean` writes besides its error messages: the plan as text, the results after a
// run, the `--json` report, the `--progress` lines on standard error and one application-log
// event per action. The method and kind words shown in the text are also what the report carries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"

namespace quorvel::cli::clean {

// How many ignored names a plan line or the question shows.
inline constexpr std::size_t kShownIgnored = 3;

// One planned action as shown. JSON keys: "path", "kind", "bytes", "method"; the rest is shown
// in the text only.
struct Planned {
  std::filesystem::path path;
  std::string method;
  std::string kind;
  std::uint64_t bytes = 0;
  // What a worktree removal deletes for good: git's count of ignored entries, and the first
  // `kShownIgnored` of them (relative to the worktree).
  std::uint32_t ignored = 0;
  std::vector<std::filesystem::path> ignored_names = {};
  // Every concern of an item taken in with --include-review.
  std::vector<std::string> concerns = {};
};

// One item left out of the plan or waiting for review, and why. JSON keys: "path", "why".
struct Left {
  std::filesystem::path path;
  std::string why;
};

// Everything the command shows. JSON keys: "settings", "roots", "dry_run", "delete_allowed",
// "planned", "left_out", "to_review", "outcomes".
struct Report {
  std::vector<std::filesystem::path> roots;
  std::vector<Planned> planned;
  std::vector<Left> left_out;
  std::vector<Left> to_review;
  std::vector<executor::run::ActionOutcome> outcomes;  // empty until the plan has run
  std::string settings = "none";                       // "app" when a settings file was read
  bool dry_run = false;
  bool delete_allowed = true;  // false only when the organisation forces permanent deletion off
};

// "trash", "delete", "git worktree remove", the tool's command line (the last of a chain, the one
// that deletes)...
std::string method_word(const executor::plan::Method& method);
// "artifact", "scratch", "worktree", "cache", "branch" or "other".
std::string kind_word(const executor::plan::Target& target);
// The path the user knows the target by: an agent branch's id ("git:branch:<repository>:<name>"),
// which the command line names it with, rather than its repository's folder; else its path.
std::filesystem::path shown_path(const executor::plan::Target& target);

// "deletes 2 ignored files for good: .env, notes.local.md" for `count` ignored entries of which
// `names` are shown ("..." follows when there are more); empty for none.
std::string ignored_text(std::uint32_t count, const std::vector<std::filesystem::path>& names);

// The question asked before a clean: its title, the count and size, and what worktree removals
// delete for good, then "? [y/N] ".
std::string question_text(const Report& report, std::uint64_t total_bytes, bool delete_);

// The plan text: the header and one line per planned action, then the left-out and review blocks.
std::string plan_text(const Report& report, std::uint64_t total_bytes, bool delete_);
// Writes `plan_text` to standard output; false, said on standard error, when it can't be written.
bool print_plan(const Report& report, std::uint64_t total_bytes, bool delete_);

// One line per outcome ("done" or "not done", the target as the planned entry at the same place
// names it, the message), then the history hint.
std::string results_text(const std::vector<Planned>& planned,
                         const std::vector<executor::run::ActionOutcome>& outcomes);

// The report as JSON indented by two spaces, with a final line feed; a path of an outcome that is
// not valid UTF-8 fails it (paths of the plan's own entries are written with invalid bytes
// replaced).
core::Result<std::string> report_json(const Report& report);

// With `progress` set, writes `value` as compact JSON (keys sorted) and a line feed to standard
// error in one write under a process-wide lock, then flushes; otherwise writes nothing. Safe to
// call from the scan's worker threads.
void progress_line(bool progress, const core::Json& value);

// One "cleanup" event per outcome in the application log, marked as coming from the command line.
void log_outcomes(const std::vector<executor::run::ActionOutcome>& outcomes);

}  // namespace quorvel::cli::clean
