// The problem report: gathered from the state, written to the data folder, shown in the file
// manager and handed to a mail draft.
#include <chrono>
#include <system_error>
#include <utility>

#include "state/files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/percent.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/ops/applog.h"
#include "version.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the command's coroutine frame holds these, and a frame must not
// hold types of no linkage.
namespace problem_report_detail {

namespace fs = std::filesystem;

inline constexpr std::size_t kOperations = 100;
inline constexpr std::size_t kLogLines = 300;

// What the blocking part needs, copied out of the state one lock at a time.
struct ReportJob {
  ops::report::Input input;
  fs::path data_dir;
  std::function<std::int64_t()> now_ms;
  ReportSeams seams;
};

// The settings as a generic value; null when one of its texts is not UTF-8.
core::Json settings_value(AppState& state) {
  const Settings settings = state.settings.with([](const Settings& s) { return s; });
  auto text = to_json_text(settings);
  if (!text) return nullptr;
  auto value = core::parse_strict(*text);
  return value ? std::move(value).value() : core::Json(nullptr);
}

std::vector<core::OperationRecord> recent_operations(AppState& state) {
  return state.store.with([](core::Store& store) {
    auto recent = store.recent_operations(kOperations);
    return recent ? std::move(recent).value() : std::vector<core::OperationRecord>{};
  });
}

ReportJob gather(AppState& state, ReportSeams seams) {
  ReportJob job;
  job.input.app_version = std::string(cli::kVersion);
  job.input.home = state.context.home;
  job.input.settings = settings_value(state);
  job.input.last_report = state.scan.with([](const std::optional<scan::ScanOutput>& kept) {
    return kept ? std::optional<scan::ScanReport>(kept->report) : std::nullopt;
  });
  job.input.operations = recent_operations(state);
  job.data_dir = state.data_dir;
  job.now_ms = state.seams.clock.now_ms;
  job.seams = std::move(seams);
  return job;
}

// Runs a program whose answer changes nothing: showing the file and opening the draft are
// courtesies, and the report is saved either way.
// How long the mail draft's opener is waited for before it is left to run.
constexpr std::chrono::seconds kDraftWait{10};

void run_ignored(core::CommandSpec spec) { (void)spec.run(core::CancellationToken{}); }

void show_file(const RevealPrograms& programs, const fs::path& file) {
  core::CommandSpec spec(programs.gdbus);
  spec.args({"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems"});
  spec.arg("['" + file_uri(file) + "']").arg("''");
  run_ignored(std::move(spec));
}

ops::TextResult<fs::path> write_report(ReportJob job) {
  job.input.now_ms = job.now_ms();
  job.input.log_lines = ops::applog::tail(job.input.home, kLogLines);
  if (job.seams.macos_version) job.input.macos_version = job.seams.macos_version();
  const std::string text = ops::report::build(job.input);
  const fs::path file = report_path(job.data_dir, job.input.now_ms);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::os_error_text(ec.value());
  if (int err = state_files::write_in_place(file, text)) return core::os_error_text(err);
  show_file(job.seams.reveal, file);
  // The mail program it starts is the user's now: nothing of ours may end it.
  (void)core::exec::launch(core::CommandSpec(job.seams.xdg_open).arg(mail_url(job.seams.support_address)),
                           kDraftWait);
  return file;
}

}  // namespace problem_report_detail

using namespace problem_report_detail;

std::string mail_url(std::string_view address) {
  return "mailto:" + std::string(address) + "?subject=" + core::percent_encoded("Quorvel problem report", "()") + "&body=" +
         core::percent_encoded("What happened?\n\n\n(Attach the report " QUORVEL_FILE_MANAGER
                               " shows. Look through it first: it names folders on " QUORVEL_YOUR_COMPUTER ".)",
                               "()");
}

fs::path report_path(const fs::path& data_dir, std::int64_t now_ms) {
  return data_dir / "Reports" / ("Quorvel report " + std::to_string(now_ms / 1000) + ".txt");
}

runtime::Task<ops::TextResult<fs::path>> report_problem(std::shared_ptr<AppState> state, ReportSeams seams) {
  ReportJob job = gather(*state, std::move(seams));
  auto call = runtime::blocking([job = std::move(job)]() mutable { return write_report(std::move(job)); });
  auto outcome = co_await std::move(call);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
