// The `clean` command: scan, select, plan, show, ask, and carry the plan out under the clean
// lock, journalled as one batch from the command line.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "clean/args.h"
#include "clean/pause_seam.h"
#include "clean/plan_text.h"
#include "clean/select.h"
#include "output.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/ops/lock.h"
#include "quorvel/ops/managed.h"
#include "quorvel/scan/jobs.h"
#include "quorvel/scan/pipeline.h"
#include "render/render.h"

namespace quorvel::cli::clean {
namespace {

namespace fs = std::filesystem;
using executor::plan::PlannedAction;
using executor::plan::Verifier;
using executor::run::ActionOutcome;

constexpr std::string_view kHolder = "quorvel clean (command line)";

enum Status : int {
  kDone = 0,
  kFailure = 1,
  kUsage = 2,
  kNotConfirmed = 3,
  kPartlyDone = 4,
  kLockBusy = 5,
  kNotAllowed = 6,
  kInterrupted = 130,
};

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int fail(int status, const std::string& message) {
  write_err("quorvel: " + message + "\n");
  return status;
}

int interrupted() { return fail(kInterrupted, "cancelled; nothing was changed"); }

// What the checks before the scan establish.
struct Setup {
  adapters::Context context;
  fs::path data_dir;
  ops::Managed policy;
  bool interactive = false;
  std::optional<ops::CoreSettings> settings;
  std::vector<fs::path> roots;
};

// The typed paths made absolute; else the settings' roots; else the current folder.
quorvel::Result<std::vector<fs::path>, int> choose_roots(const CleanArgs& args,
                                                         const std::optional<ops::CoreSettings>& settings) {
  std::vector<fs::path> roots;
  for (const std::string& typed : args.paths) roots.push_back(clean::absolute(fs::path(typed)));
  if (roots.empty() && settings) roots = settings->roots;
  if (roots.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(kUsage, ec.message());
    roots.push_back(std::move(cwd));
  }
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return fail(kUsage, "not a folder: " + core::text::display(root));
  }
  return roots;
}

// The checks in their fixed order: home and data folder, the organisation's policy, the terminal
// rule, the settings, the roots. A refusal is the exit status, its message already written.
quorvel::Result<Setup, int> check(const CleanArgs& args) {
  std::optional<adapters::Context> context = adapters::Context::from_env();
  if (!context) return fail(kFailure, "HOME is not set");
  std::optional<fs::path> data_dir = ops::data_dir();
  if (!data_dir) return fail(kFailure, "HOME is not set");
  Setup setup{std::move(*context), std::move(*data_dir), ops::Managed::read(), false, std::nullopt, {}};

  if (setup.policy.allow_command_line_clean == false) {
    return fail(kNotAllowed, "your organization turned off cleaning from the command line");
  }
  if (args.delete_ && setup.policy.allow_permanent_delete == false) {
    return fail(kNotAllowed, "your organization turned off permanent deletion; leave out --delete");
  }
  setup.interactive = ::isatty(0) == 1 && ::isatty(2) == 1;
  if (!args.include_review.empty() && (!setup.interactive || args.yes)) {
    return fail(kUsage, "--include-review needs you at a terminal to confirm, and can't be used with --yes");
  }
  auto settings = ops::settings::load(setup.data_dir);
  if (!settings) return fail(kFailure, "the app's settings can't be read, so nothing is cleaned: " + settings.error());
  setup.settings = std::move(*settings);
  auto roots = choose_roots(args, setup.settings);
  if (!roots) return roots.error();
  setup.roots = std::move(*roots);
  return setup;
}

quorvel::Result<scan::ScanOutput, int> scan_roots(const CleanArgs& args, const Setup& setup,
                                                  const core::CancellationToken& token) {
  if (!args.json && !args.progress) {
    if (!setup.settings) write_err("quorvel: Quorvel was never set up here; no protections of yours apply\n");
    std::string line = "Scanning ";
    for (std::size_t i = 0; i < setup.roots.size(); ++i) {
      if (i != 0) line += ", ";
      line += core::text::display(setup.roots[i]);
    }
    write_err(line + " ...\n");
  }
  const bool progress = args.progress;
  const scan::ScanObserver observer = [progress](const scan::ScanEvent& event) {
    if (const auto* stage = std::get_if<scan::ScanEvent::Stage>(&event.value)) {
      progress_line(progress, {{"stage", scan::stage_name(stage->stage)}});
      return;
    }
    const auto& item = std::get<scan::ScanEvent::Item>(event.value);
    progress_line(progress, {{"found",
                              {{"bytes", item.entry.bytes},
                               {"done", item.done},
                               {"path", core::text::display(item.entry.path)},
                               {"ready", item.entry.assessment.risk == core::RiskClass::safe},
                               {"total", item.total}}}});
  };
  scan::ScanOptions options = ops::scan_options(setup.roots, setup.settings, setup.policy);
  // A clean leaves the data folder as it found it until it takes the clean lock, and a run
  // refused, unconfirmed or interrupted never takes it: the size cache is read, not written, and
  // the remembered devices, which no clean acts on, are left alone.
  options.save_size_cache = false;
  options.devices_file.reset();
  // The plan made right after asks git only what the scan's statuses no longer tell.
  options.keep_git_statuses = true;
  // A protection that can't be used leaves its folder unprotected: said before anything is chosen.
  if (!progress) {
    for (const std::string& unused : scan::unusable_protections(options)) {
      write_err("quorvel: warning: " + unused + "\n");
    }
  }
  auto output = scan::run_scan_observed(setup.context, options, token, observer);
  if (!output) {
    if (output.error().kind() == core::Error::Kind::cancelled) return interrupted();
    return fail(kFailure, "scan failed: " + output.error().message());
  }
  progress_line(progress, {{"stage", "planning"}});
  return std::move(*output);
}

// The roots the scan could not look at, their names not being UTF-8, each said. With none of
// them looked at, nothing was found because nothing was looked at: that is a failure, never
// "nothing is ready". Gives the exit status, kDone to go on.
int check_unread_roots(const Setup& setup, const scan::ScanOutput& output) {
  if (output.unread_roots.empty()) return kDone;
  const bool none_read = output.unread_roots.size() >= setup.roots.size();
  for (const fs::path& root : output.unread_roots) {
    const std::string why = scan::unreadable_name_issue(scan::outermost_bad_name(root).value_or(root));
    write_err(std::string("quorvel: ") + (none_read ? "" : "warning: ") + why + "; nothing in it is cleaned\n");
  }
  return none_read ? fail(kFailure, "nothing could be looked at, so nothing was cleaned") : kDone;
}

// The planner's verifier: the scan's scope, known git folders, protections and git statuses.
Verifier verifier_for(const Setup& setup, const scan::ScanOutput& output) {
  return Verifier(setup.context, output.scope, output.known_git_dirs)
      .with_protections(output.protections)
      .with_scan_statuses(output.git_statuses, output.git_outside);
}

std::vector<executor::plan::Request> requests_for(const scan::ScanOutput& output,
                                                  const std::vector<ops::selection::Selection>& selections,
                                                  bool delete_) {
  std::vector<executor::plan::Request> requests;
  requests.reserve(selections.size());
  const ops::selection::Resolver resolver(output);
  for (const ops::selection::Selection& selection : selections) {
    auto target = resolver.resolve(selection);
    if (!target) continue;
    requests.push_back({std::move(*target), selection.acknowledge_review,
                        delete_ ? executor::plan::Disposal::delete_ : executor::plan::Disposal::trash});
  }
  return requests;
}

// One line from standard input, without its line feed; what was read when it ends early. None
// once `token` is cancelled: an interrupt at the question ends the wait.
std::optional<std::string> read_line(const core::CancellationToken& token) {
  std::string line;
  while (true) {
    pollfd fd{0, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (token.is_cancelled()) return std::nullopt;
    if (ready < 0 && errno != EINTR) return line;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// Asks the question at the terminal. What was typed before it shows is discarded first: an
// answer typed during the scan, before the plan was shown, answers nothing.
bool confirmed(const Report& report, std::uint64_t total, bool delete_, const core::CancellationToken& token) {
  ::tcflush(0, TCIFLUSH);
  write_err(question_text(report, total, delete_));
  const std::optional<std::string> line = read_line(token);
  if (!line) {
    write_err("\n");
    return false;
  }
  const std::string answer = core::text::trim(*line);
  return answer == "y" || answer == "Y" || answer == "yes";
}

// Journals the plan as one batch from the command line and carries out each action in order.
std::vector<ActionOutcome> carry_out(core::Store& store, const std::vector<PlannedAction>& actions,
                                     const Verifier& verifier, const Setup& setup, const core::CancellationToken& token,
                                     bool progress) {
  executor::run::ExecuteOptions options;
  options.trash_dir = executor::plan::trash_dir(setup.context);
  options.cancel = token;
  // Without a batch the actions still run; only the grouping in the history is lost.
  if (auto batch = store.create_batch_from("cli")) options.batch = *batch;
  executor::run::RunEvents events;
  const PauseSeam pause = pause_seam(actions);
  events.starting = [&](std::size_t i, const PlannedAction& action) {
    if (pause) pause(i, action);
    progress_line(progress, {{"cleaning",
                              {{"done", i}, {"path", core::text::display(shown_path(action.target))},
                               {"total", actions.size()}}}});
  };
  return executor::run::execute_plan(actions, verifier, store, options, events);
}

// The JSON report on standard output: 0 when written, else 1 with the reason said.
int write_report(const Report& report) {
  auto text = report_json(report);
  if (!text) return fail(kFailure, "could not encode the report: " + text.error().message());
  return write_result(*text) ? kDone : kFailure;
}

// What the command plans: the report's lists, the plan of actions and the verifier that judges
// them again before acting.
struct PlanMade {
  Report report;
  executor::plan::Plan plan;
  Verifier verifier;
};

// The candidates some `--only` value names, in their order: all that the explanations of what
// was not planned read once the scan's findings are let go.
std::vector<Candidate> named_by(const std::vector<std::string>& only, std::vector<Candidate> found) {
  std::erase_if(found, [&](const Candidate& c) {
    return std::none_of(only.begin(), only.end(), [&](const std::string& value) { return names(value, c.path); });
  });
  found.shrink_to_fit();
  return found;
}

// Selection, review list and plan (steps after the scan); a refusal is the exit status. The
// scan's findings are let go once the requests are made, before planning: the run keeps its plan
// and outcomes alone, however many items the scan found.
quorvel::Result<PlanMade, int> plan_clean(const CleanArgs& args, const Setup& setup, scan::ScanOutput output) {
  std::vector<Candidate> found = candidates(output.report);
  Picked picked = pick(found, args.only, args.include_review);
  if (picked.unmatched) {
    return fail(kUsage, core::text::lossy(*picked.unmatched) +
                            " is not a build folder, scratch, cache, worktree or agent branch to review here");
  }
  Report report;
  report.roots = setup.roots;
  report.settings = setup.settings ? "app" : "none";
  report.dry_run = args.dry_run;
  report.delete_allowed = setup.policy.allow_permanent_delete != false;
  report.to_review = to_review(found, picked);

  Verifier verifier = verifier_for(setup, output);
  std::vector<executor::plan::Request> requests = requests_for(output, picked.selections, args.delete_);
  found = named_by(args.only, std::move(found));
  picked = Picked{};
  output = scan::ScanOutput{};
  executor::plan::Plan plan = executor::plan::build_plan(verifier, std::move(requests));
  for (const executor::plan::Excluded& excluded : plan.excluded) {
    report.left_out.push_back({shown_path(excluded.target), excluded.reason});
  }
  if (!setup.interactive || args.yes) keep_unattended(plan.actions, report.left_out);
  explain_only(args.only, found, plan.actions, report.left_out);
  report.planned = planned_entries(plan.actions);
  return PlanMade{std::move(report), std::move(plan), std::move(verifier)};
}

// The scan, its unread roots and the plan made from it. The scan's findings end here: the run
// keeps its plan and outcomes alone, however many items the scan found.
quorvel::Result<PlanMade, int> scan_and_plan(const CleanArgs& args, const Setup& setup,
                                             const core::CancellationToken& token) {
  auto scanned = scan_roots(args, setup, token);
  if (!scanned) return scanned.error();
  if (const int refused = check_unread_roots(setup, *scanned); refused != kDone) return refused;
  return plan_clean(args, setup, std::move(*scanned));
}

// The entries shown for a plan that has run, each action let go once its entry is made: the
// plan is not held beside its entries and outcomes.
std::vector<Planned> shown_entries(std::vector<PlannedAction> actions) {
  std::vector<Planned> entries;
  entries.reserve(actions.size());
  for (PlannedAction& action : actions) {
    entries.push_back(planned_entry(action));
    action = PlannedAction{};
  }
  return entries;
}

// Logs every outcome and shows the results; 0 when every action succeeded, else 4, and 1 when the
// results could not be written.
int show_results(const Report& report, bool json) {
  log_outcomes(report.outcomes);
  const bool all_done = std::all_of(report.outcomes.begin(), report.outcomes.end(), [](const ActionOutcome& o) {
    return o.status == core::OperationStatus::succeeded;
  });
  const bool shown = json ? write_report(report) == kDone : write_result(results_text(report.planned, report.outcomes));
  if (!shown) return kFailure;
  return all_done ? kDone : kPartlyDone;
}

}  // namespace

int run_clean(const CleanArgs& args, const core::CancellationToken& token) {
  auto checked = check(args);
  if (!checked) return checked.error();
  const Setup& setup = *checked;

  auto planned = scan_and_plan(args, setup, token);
  if (!planned) return planned.error();
  auto& [report, plan, verifier] = *planned;
  const std::uint64_t total = plan.estimated_bytes();

  // A plan the user could not be shown is not carried out.
  if (!args.json && !print_plan(report, total, args.delete_)) return kFailure;
  if (plan.actions.empty() || args.dry_run) return args.json ? write_report(report) : kDone;
  if (!args.yes) {
    if (!setup.interactive) return fail(kNotConfirmed, "nothing was changed: pass --yes to clean without being asked");
    const bool yes = confirmed(report, total, args.delete_, token);
    if (token.is_cancelled()) return interrupted();
    if (!yes) return fail(kNotConfirmed, "nothing was changed");
  }
  // An interrupt after the scan, while planning or at the question, ends the run before the lock
  // and the journal: nothing was begun, so nothing is reported as aborted.
  if (token.is_cancelled()) return interrupted();

  // While the plan runs, only the plan and the outcomes are kept: the entries shown are made from
  // the plan again once it has run, and then the plan is let go.
  std::vector<Planned>().swap(report.planned);
  auto ran = ops::with_clean_lock(setup.data_dir, kHolder,
                                  [&](core::Store& store, std::vector<executor::run::RecoveredOperation>) {
                                    return carry_out(store, plan.actions, verifier, setup, token, args.progress);
                                  });
  if (!ran) {
    const ops::LockError& error = ran.error();
    if (error.kind() == ops::LockError::Kind::Busy) {
      return fail(kLockBusy, "another cleanup is running (" + error.text() + "); nothing was changed");
    }
    return fail(kFailure, error.message());
  }
  report.outcomes = std::move(*ran);
  report.planned = shown_entries(std::move(plan.actions));
  return show_results(report, args.json);
}

}  // namespace quorvel::cli::clean
