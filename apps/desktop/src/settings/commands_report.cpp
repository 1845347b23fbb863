// The problem report: gathered from the state, written to the data folder, shown in the file
// manager and handed to a mail draft when the user has a mail program.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "state/files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/percent.h"
#include "quorvel/core/places.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"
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

// How long the file manager and xdg-mime may take to answer, and how long the mail draft's
// opener is waited for before it is left to run.
constexpr std::chrono::seconds kAnswerWait{10};
constexpr std::chrono::seconds kDraftWait{10};
// No desktop entry is larger.
constexpr std::size_t kMaxEntryBytes = 1 << 20;

// Whether the file manager answered its request to show `file`.
bool show_file(const RevealPrograms& programs, const fs::path& file) {
  core::CommandSpec spec(programs.gdbus);
  spec.args({"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems"});
  spec.arg("['" + file_uri(file) + "']").arg("''");
  spec.timeout = std::min<std::chrono::nanoseconds>(programs.timeout, kAnswerWait);
  auto out = spec.run(core::CancellationToken{});
  return out && out->succeeded();
}

// The folders desktop entries live in, the user's first: `applications` in XDG_DATA_HOME, then
// in each absolute folder of XDG_DATA_DIRS (by default /usr/local/share and /usr/share).
std::vector<fs::path> entry_folders(const fs::path& home) {
  std::vector<fs::path> out{core::places::Bases::of(home).data / "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, end - start);
    if (dir.starts_with('/')) out.push_back(fs::path(dir) / "applications");
    start = end + 1;
  }
  return out;
}

// The text of the desktop entry that handles mailto: links, as xdg-mime names it ("name.desktop");
// none when there is no handler or its entry can't be found.
std::optional<std::string> mailto_handler(const ReportSeams& seams, const fs::path& home) {
  core::CommandSpec spec(seams.xdg_mime);
  spec.args({"query", "default", "x-scheme-handler/mailto"});
  spec.timeout = kAnswerWait;
  auto out = spec.run(core::CancellationToken{});
  if (!out || !out->succeeded()) return std::nullopt;
  const std::string id = core::text::trim(out->stdout_lossy());
  // A name, never a path: nothing outside the entry folders is read.
  if (!id.ends_with(".desktop") || id.find('/') != std::string::npos || id.starts_with('.')) return std::nullopt;
  for (const fs::path& folder : entry_folders(home)) {
    if (auto text = core::read_small_file_at(AT_FDCWD, (folder / id).c_str(), 0, kMaxEntryBytes)) return text;
  }
  return std::nullopt;
}

// Opens the mail draft with xdg-email when the handler of mailto: links is a mail program; a
// web browser would open a web page in its place, and make a profile in the home for it.
// Whether the draft was handed over.
bool open_draft(const ReportSeams& seams, const fs::path& home) {
  const auto handler = mailto_handler(seams, home);
  if (!handler || !is_mail_program(*handler)) return false;
  // The mail program it starts is the user's now: nothing of ours may end it.
  const core::CommandSpec draft = core::CommandSpec(seams.xdg_email).arg(mail_url(seams.support_address));
  auto launched = core::exec::launch(draft, kDraftWait);
  // Still running after the wait counts as handed over.
  return launched && launched->value_or(0) == 0;
}

ops::TextResult<ReportMade> write_report(ReportJob job) {
  job.input.now_ms = job.now_ms();
  job.input.log_lines = ops::applog::tail(job.input.home, kLogLines);
  if (job.seams.macos_version) job.input.macos_version = job.seams.macos_version();
  const std::string text = ops::report::build(job.input);
  const fs::path file = report_path(job.data_dir, job.input.now_ms);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::os_error_text(ec.value());
  if (int err = state_files::write_in_place(file, text)) return core::os_error_text(err);
  ReportMade made{file, show_file(job.seams.reveal, file), false, job.seams.support_address};
  made.mailed = open_draft(job.seams, job.input.home);
  return made;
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

bool is_mail_program(std::string_view entry) {
  bool main_group = false;
  for (std::string_view line : core::text::output_lines(entry)) {
    const std::string trimmed = core::text::trim(line);
    if (trimmed.starts_with('[')) {
      main_group = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!main_group || !trimmed.starts_with("Categories=")) continue;
    const std::string_view list = std::string_view(trimmed).substr(std::string_view("Categories=").size());
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = std::min(list.find(';', start), list.size());
      if (list.substr(start, end - start) == "Email") return true;
      start = end + 1;
    }
  }
  return false;
}

void write_json(core::JsonWriter& w, const ReportMade& made) {
  w.begin_object();
  w.key("path").path(made.path);
  w.key("shown").boolean(made.shown);
  w.key("mailed").boolean(made.mailed);
  w.key("address").string(made.address);
  w.end_object();
}

runtime::Task<ops::TextResult<ReportMade>> report_problem(std::shared_ptr<AppState> state, ReportSeams seams) {
  ReportJob job = gather(*state, std::move(seams));
  auto call = runtime::blocking([job = std::move(job)]() mutable { return write_report(std::move(job)); });
  auto outcome = co_await std::move(call);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
