// The clean command's texts: plan, results, JSON report, progress lines and log events.
#include "clean/plan_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "output.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"
#include "quorvel/ops/applog.h"
#include "quorvel/safety/verdict.h"
#include "render/render.h"

namespace quorvel::cli::clean {
namespace {

namespace fs = std::filesystem;
using executor::plan::Method;
using executor::plan::Target;

std::string text_of(const fs::path& path) { return core::text::display(path); }

// A text from the disk on one line: quoted and escaped when it holds a control character, so a
// file name can't add a line of its own to what the user confirms.
std::string one_line(std::string_view text) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter such as "é" would be
  // negative, count as below 0x20 and get the name quoted for nothing.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return control ? core::text::quoted(text) : std::string(text);
}

// Counts bytes, not columns, and returns a text that is already wide enough unchanged, never cut.
std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The program's file name and its arguments, without "-C <folder>" and "--": what the user would
// recognise as the tool's own command.
std::string command_word(const std::vector<std::string>& argv) {
  // For example, {"/usr/bin/git", "-C", "/repo", "branch", "-D", "--", "old"} becomes "git branch
  // -D old".
  if (argv.empty()) return "";
  const std::string name = fs::path(argv[0]).filename().string();
  // A program path that ends in a slash has no file name; it is then shown whole rather than as
  // nothing.
  std::string out = name.empty() ? argv[0] : name;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-C") {
      // Steps over the folder too; a "-C" in last place simply ends the loop.
      ++i;
      continue;
    }
    if (argv[i] == "--") continue;
    out += ' ';
    out += argv[i];
  }
  return out;
}

// For a folder removal the wording follows `delete_`, not the word: both "trash" and "delete" read
// "delete for good" when it is set. Git and tool commands pass through as they are.
std::string shown_method(const std::string& word, bool delete_) {
  if (word == "trash" || word == "delete") return delete_ ? "delete for good" : "move to the Trash";
  return word;
}

std::string question_title(const std::vector<Planned>& planned, bool delete_) {
  // One action that isn't a plain folder removal is enough for the longer title, so the question
  // doesn't promise the Trash for something git removes.
  const bool others = std::any_of(planned.begin(), planned.end(), [](const Planned& p) {
    return p.method != "trash" && p.method != "delete";
  });
  if (delete_) return others ? "Clean (folders deleted for good, the rest with git)" : "Delete for good";
  return others ? "Clean (folders to the Trash, the rest with git)" : "Move to the Trash";
}

// The method as a plan line shows it, with what a worktree removal deletes for good.
std::string shown_method(const Planned& planned, bool delete_) {
  // Gives, for instance, "git worktree remove, which deletes 2 ignored files for good: .env,
  // notes.md".
  std::string text = shown_method(planned.method, delete_);
  if (planned.ignored > 0) text += ", which " + ignored_text(planned.ignored, planned.ignored_names);
  return text;
}

void append_concerns(std::string& out, const std::vector<std::string>& concerns) {
  // The 13 spaces put the dash under the path of the plan line above: 2 of indent, 9 for the size
  // and 2 between. Change them together with the layout in `plan_text`.
  for (const std::string& concern : concerns) out += std::string(13, ' ') + "- " + one_line(concern) + "\n";
}

void append_left(std::string& out, const std::vector<Left>& entries) {
  for (const Left& entry : entries) out += "  " + text_of(entry.path) + "  (" + entry.why + ")\n";
}

// Writes only the array; the caller must have written its key just before.
void write_left(core::JsonWriter& w, const std::vector<Left>& entries) {
  w.begin_array();
  for (const Left& entry : entries) {
    w.begin_object().key("path").string(text_of(entry.path)).key("why").string(entry.why).end_object();
  }
  w.end_array();
}

}  // namespace

std::string method_word(const Method& method) {
  if (const auto* remove = method.as<Method::RemoveFolder>()) {
    return remove->disposal == executor::plan::Disposal::delete_ ? "delete" : "trash";
  }
  if (const auto* remove = method.as<Method::GitWorktreeRemove>()) {
    return remove->unlock ? "git worktree unlock, then git worktree remove" : "git worktree remove";
  }
  if (method.as<Method::GitWorktreePrune>()) return "git worktree prune";
  if (method.as<Method::GitWorktreeRepair>()) return "git worktree repair";
  // The last command of a chain does the work; those before it only check or keep (a branch is
  // first checked, or kept under a ref of ours, then deleted).
  if (const auto* command = method.as<Method::OfficialCommand>()) {
    return command_word(command->then.empty() ? command->argv : command->then.back());
  }
  if (const auto* stop = method.as<Method::StopProcess>()) {
    return "StopProcess { pid: " + std::to_string(stop->pid) +
           ", started_at_ms: " + std::to_string(stop->started_at_ms) + " }";
  }
  // Whatever matched nothing above is taken to be ArchiveSessions, and the pointer is used without
  // a test. A new kind of method needs its own branch before this line.
  const auto* archive = method.as<Method::ArchiveSessions>();
  return "ArchiveSessions { archive_dir: " + core::text::quoted(text_of(archive->archive_dir)) + " }";
}

std::string kind_word(const Target& target) {
  if (target.as<Target::Artifact>()) return "artifact";
  if (target.as<Target::Scratch>()) return "scratch";
  if (target.as<Target::Worktree>()) return "worktree";
  if (target.as<Target::Cache>()) return "cache";
  // `shown_path` gives a tool's id only when it starts with this prefix, so any other tool is
  // "other". The view looks into a temporary path, which lives until the end of this statement.
  return std::string_view(shown_path(target).native()).starts_with("git:branch:") ? "branch" : "other";
}

fs::path shown_path(const Target& target) {
  // Only a tool target whose id has the branch prefix is named by its id; other tools fall through
  // to their path.
  if (const auto* tool = target.as<Target::Tool>(); tool && tool->entry.id.starts_with("git:branch:")) {
    return fs::path(tool->entry.id);
  }
  return target.path();
}

std::string ignored_text(std::uint32_t count, const std::vector<fs::path>& names) {
  if (count == 0) return "";
  std::string text = "deletes " + safety::plural(count, "ignored file", "ignored files") + " for good";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? ": " : ", ") + one_line(text_of(names[i]));
  // A count of 5 with three names reads ": a, b, c, ..."; without names there is only the count.
  if (!names.empty() && count > names.size()) text += ", ...";
  return text;
}

std::string question_text(const Report& report, std::uint64_t total_bytes, bool delete_) {
  std::string text = question_title(report.planned, delete_) + ": " + std::to_string(report.planned.size()) +
                     " items, " + render::size(total_bytes);
  std::uint32_t ignored = 0;
  std::vector<fs::path> names;
  for (const Planned& planned : report.planned) {
    // Stops at UINT32_MAX instead of wrapping round: a sum that wrapped to 0 would leave the
    // permanent deletion out of the question.
    ignored = planned.ignored > UINT32_MAX - ignored ? UINT32_MAX : ignored + planned.ignored;
    for (const fs::path& name : planned.ignored_names) {
      // The limit holds for the whole question, not per worktree: two worktrees with 2 names each
      // show the first 3 of the 4, while `ignored` still counts them all.
      if (names.size() < kShownIgnored) names.push_back(name);
    }
  }
  if (ignored > 0) text += " and " + ignored_text(ignored, names);
  return text + "? [y/N] ";
}

std::string plan_text(const Report& report, std::uint64_t total_bytes, bool delete_) {
  std::string out;
  // An empty plan doesn't end the text: the blocks below still tell why items were left out or
  // wait for review.
  if (report.planned.empty()) {
    out += "Nothing is ready to clean.\n";
  } else {
    out += std::string(report.dry_run ? "Would" : "Will") + " clean " + std::to_string(report.planned.size()) +
           " items, " + render::size(total_bytes) + ":\n";
    for (const Planned& planned : report.planned) {
      out += "  " + pad_left(render::size(planned.bytes), 9) + "  " + text_of(planned.path) + "  (" +
             shown_method(planned, delete_) + ")\n";
      append_concerns(out, planned.concerns);
    }
  }
  if (!report.left_out.empty()) {
    out += "Left out (" + std::to_string(report.left_out.size()) + "):\n";
    append_left(out, report.left_out);
  }
  if (!report.to_review.empty()) {
    out += "Worktrees and agent branches to review (" + std::to_string(report.to_review.size()) +
           "); add one with --include-review <path or id>:\n";
    append_left(out, report.to_review);
  }
  return out;
}

bool print_plan(const Report& report, std::uint64_t total_bytes, bool delete_) {
  return write_result(plan_text(report, total_bytes, delete_));
}

std::string results_text(const std::vector<Planned>& planned,
                         const std::vector<executor::run::ActionOutcome>& outcomes) {
  std::string out;
  // Pairs outcomes with plan entries by index alone, so `planned` must be in the order the actions
  // ran. Entries without an outcome get no line, and an outcome without an entry falls back on its
  // own target.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& outcome = outcomes[i];
    const bool done = outcome.status == core::OperationStatus::succeeded;
    std::string word = done ? "done" : "not done";
    // Pads "done" to the 8 letters of "not done", so the paths line up.
    word.resize(8, ' ');
    // A branch's outcome carries its repository; the plan named the branch itself.
    const fs::path& shown = i < planned.size() ? planned[i].path : outcome.target;
    out += "  " + word + " " + text_of(shown) + "  " + outcome.message + "\n";
  }
  out += "History in " QUORVEL_DESKTOP_PROGRAM " shows this cleanup; items in the Trash can be put back there.\n";
  return out;
}

core::Result<std::string> report_json(const Report& report) {
  core::JsonWriter w;
  w.begin_object();
  w.key("settings").string(report.settings);
  w.key("roots").begin_array();
  for (const fs::path& root : report.roots) w.string(text_of(root));
  w.end_array();
  w.key("dry_run").boolean(report.dry_run);
  w.key("delete_allowed").boolean(report.delete_allowed);
  w.key("planned").begin_array();
  for (const Planned& planned : report.planned) {
    w.begin_object()
        .key("path")
        .string(text_of(planned.path))
        .key("kind")
        .string(planned.kind)
        .key("bytes")
        .unsigned_integer(planned.bytes)
        .key("method")
        .string(planned.method)
        .end_object();
  }
  w.end_array();
  w.key("left_out");
  write_left(w, report.left_out);
  w.key("to_review");
  write_left(w, report.to_review);
  w.key("outcomes").begin_array();
  for (const auto& outcome : report.outcomes) executor::run::write_json(w, outcome);
  w.end_array();
  w.end_object();
  // Finishing consumes the writer, so nothing may be added to `w` from here on. A failure noted
  // while writing comes out here, before the text is parsed again.
  auto compact = std::move(w).finish();
  if (!compact) return std::move(compact).error();
  // The ordered value keeps the keys as written; only the layout changes.
  try {
    return nlohmann::ordered_json::parse(*compact).dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    // Both the parse and the dump can throw; either becomes an error value, so callers have only
    // the Result to check.
    return core::Error::serialization(e.what());
  }
}

void progress_line(bool progress, const core::Json& value) {
  if (!progress) return;
  // Static, so that every call in the process shares the one lock; C++ makes its first
  // initialisation thread-safe.
  static std::mutex mutex;
  // Invalid UTF-8 was replaced by the callers; `replace` keeps a stray byte from ending the line.
  const std::string line = value.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n";
  // Taken only once the line is built: threads wait for each other's write, not for the JSON
  // encoding.
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_outcomes(const std::vector<executor::run::ActionOutcome>& outcomes) {
  for (const auto& outcome : outcomes) {
    core::Json fields = core::Json::object();
    fields["from"] = "cli";
    fields["operation"] = std::string(core::json_name(outcome.operation));
    fields["status"] = std::string(core::json_name(outcome.status));
    // This is the outcome's own target, so for a branch the log names the repository, where the
    // results text names the branch.
    fields["target"] = text_of(outcome.target);
    // JSON strings have to be UTF-8, and the library's default dump throws on other bytes, so the
    // message is converted before it goes in.
    fields["message"] = core::text::lossy(outcome.message);
    fields["freed_bytes"] = outcome.freed_bytes;
    ops::applog::event("cleanup", fields);
  }
}

}  // namespace quorvel::cli::clean
