// The default command: scan the given folders and print the report.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "commands.h"
#include "driver.h"
#include "output.h"
#include "quorvel/core/text.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/ops/managed.h"
#include "quorvel/devices/discover.h"
#include "quorvel/scan/run.h"
#include "render/render.h"
#include "stage_labels.h"

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Flushes at once, since the progress line has no line feed that could push it out. Failures to
// write are ignored.
void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Measured on the steady clock, so a change of the system time during a scan does not distort it.
std::string took(Clock::time_point since) {
  return devices::format_duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

// Shows stages as they begin: a timing line for the one that ended, and the progress line.
class StageLines {
 public:
  StageLines(bool timing, bool progress) : timing_(timing), progress_(progress), started_(Clock::now()) {}

  void begin(scan::Stage stage) {
    if (timing_) {
      // Guards the stage and its start time, which are read and replaced together, so calls from
      // different threads can't mix the two. With timing off, neither is kept.
      std::lock_guard<std::mutex> lock(mutex_);
      if (current_) write_err("timing: " + std::string(scan::name(*current_)) + " " + took(current_started_) + "\n");
      current_ = stage;
      current_started_ = Clock::now();
    }
    // Returns to the start of the line and erases it, so each label takes the place of the
    // previous one.
    if (progress_) write_err("\r\x1b[2K " + std::string(stage_label(stage)) + "...");
  }

  // Reports the last stage, which has no following `begin` to close it, and erases the progress
  // line. Call it after the scan and before any other output, or that output lands behind the
  // label.
  void end() {
    if (timing_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (current_) {
        write_err("timing: " + std::string(scan::name(*current_)) + " " + took(current_started_) + " (total " +
                  took(started_) + ")\n");
      }
    }
    if (progress_) write_err("\r\x1b[2K");
  }

 private:
  bool timing_;
  bool progress_;
  Clock::time_point started_;
  std::mutex mutex_;
  std::optional<scan::Stage> current_;
  Clock::time_point current_started_;
};

// Compact JSON text indented by two spaces per level, keys and numbers exactly as written.
std::string indent_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  // Expects well-formed JSON. The depth is unsigned and is lowered without a check, so each
  // closing bracket needs its opening one.
  std::size_t depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    // Inside a string everything is copied as it stands, so brackets, commas and colons there do
    // not change the layout.
    if (in_string) {
      out += c;
      // Takes the escaped character together with its backslash. An escaped quote therefore does
      // not end the string, while the quote after an escaped backslash does.
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or array stays on one line as {} or []. Its closing bracket is consumed
        // here, so the depth is not touched.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the bracket lines up with the line that opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Uses the error code form, so a current folder that was deleted or can't be read gives no value
// instead of an exception.
std::optional<fs::path> current_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

// `stat` follows symbolic links, so a link to a folder counts as one. A path that can't be
// examined counts as not a folder.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The roots as typed, each relative one joined onto the current folder; the first that is not a
// folder is returned as the error.
Result<std::vector<fs::path>, fs::path> resolve_roots(const std::vector<std::string>& typed) {
  const std::optional<fs::path> cwd = current_folder();
  std::vector<fs::path> roots;
  // Without arguments the current folder is scanned, with "." standing in when its full path can't
  // be found.
  if (typed.empty()) roots.push_back(cwd.value_or("."));
  for (const std::string& text : typed) {
    fs::path path(text);
    roots.push_back(path.is_absolute() || !cwd ? path : *cwd / path);
  }
  for (const fs::path& root : roots) {
    if (!is_folder(root)) return root;
  }
  return roots;
}

// Colour needs three things: no `no_color` argument, no NO_COLOR variable (even an empty one turns
// colour off), and a terminal on standard output. For uid 501 the scratch folder's last part is
// "claude-501".
render::Style style_for(const Args& args, const adapters::Context& context) {
  render::Style style;
  style.color = !args.no_color && std::getenv("NO_COLOR") == nullptr && ::isatty(1) == 1;
  style.home = context.home;
  style.claude_tmp = context.env_path("CLAUDE_CODE_TMPDIR").value_or(context.tmp) / ("claude-" + std::to_string(context.uid));
  style.details = args.details;
  style.all = args.all;
  return style;
}

}  // namespace

// Checks the environment and the folders before it starts anything, then scans, and builds the
// whole text before writing it. Messages go to standard error, so standard output carries only the
// report.
int run_report(const Args& args) {
  const std::optional<adapters::Context> context = adapters::Context::from_env();
  if (!context) {
    write_err("quorvel: HOME is not set\n");
    return kExitFailure;
  }
  auto roots = resolve_roots(args.paths);
  if (!roots) {
    write_err("quorvel: not a folder: " + core::text::lossy(roots.error().native()) + "\n");
    return kExitUsage;
  }
  install_interrupt_handler();

  // The progress line appears only when standard error is a terminal and JSON was not asked for.
  // Timing lines depend on the variable alone.
  StageLines lines(std::getenv("QUORVEL_TIMING") != nullptr, ::isatty(2) == 1 && !args.json);
  std::optional<ops::CoreSettings> settings;
  // Settings that can't be read do not stop the scan: `settings` stays empty and the user is
  // warned. No data folder leaves it empty as well, without a warning.
  if (const auto data_dir = ops::data_dir()) {
    auto loaded = ops::settings::load(*data_dir);
    if (loaded) {
      settings = std::move(*loaded);
    } else {
      write_err("quorvel: the app's settings can't be read (" + loaded.error() +
                "); your protections are not applied\n");
    }
  }
  const scan::ScanOptions options = ops::scan_options(std::move(*roots), settings, ops::Managed::read());
  // The callback holds `lines` by reference, which works because `lines` outlives the call.
  auto report = scan::run_scan(*context, options, CANCEL(), [&lines](scan::Stage stage) { lines.begin(stage); });
  // Runs before the result is examined, so the error messages below also start on an erased line.
  lines.end();
  if (!report) {
    // A cancelled scan arrives as an error too, but has its own message and exit status, so a
    // script can tell an interruption from a failure.
    if (report.error().kind() == core::Error::Kind::cancelled) {
      write_err("quorvel: scan cancelled; nothing was changed\n");
      return kExitInterrupted;
    }
    write_err("quorvel: scan failed: " + report.error().message() + "\n");
    return kExitFailure;
  }

  std::string out;
  if (args.json) {
    auto text = scan::to_json_text(*report);
    if (!text) {
      write_err("quorvel: could not encode the report: " + text.error().message() + "\n");
      return kExitFailure;
    }
    out = indent_json(*text) + "\n";
  } else {
    out = render::render(*report, style_for(args, *context));
  }
  // A report that could not be written whole ends in failure, even though the scan itself
  // succeeded.
  return write_result(out) ? kExitOk : kExitFailure;
}

}  // namespace quorvel::cli
