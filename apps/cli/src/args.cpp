/*
 * Turns the argument list into exactly one Command. The first argument chooses the path: `status`,
 * `clean` and a lone `mcp` have their own handling, and everything else, an empty list included,
 * is read as the report command. The parsers read from left to right and return at the first
 * argument that settles the outcome, so in a report `--bad --help` is a usage error while `--help
 * --bad` shows the help. A refused argument comes back as a UsageError value for the caller to
 * show.
 */
#include "args.h"

#include <cstddef>

namespace quorvel::cli {
namespace {

using Args_ = std::vector<std::string>;

// A lone "-" counts as an option and is refused; an empty argument doesn't, so it ends up among
// the paths.
bool starts_with_dash(const std::string& arg) { return !arg.empty() && arg.front() == '-'; }

command::UsageError unknown_option(const std::string& arg) { return {"unknown option: " + arg}; }

Command parse_compat(const Args_& args) {
  command::Compat compat;
  // Starts at 1 because args[0] is the word "compat" itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--check") {
      compat.check = true;
    } else if (args[i] == "--json") {
      compat.json = true;
    } else {
      return unknown_option(args[i]);
    }
  }
  return compat;
}

Command parse_report(const Args_& args) {
  if (!args.empty() && args.front() == "compat") return parse_compat(args);
  Args report;
  bool paths_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (paths_only) {
      report.paths.push_back(arg);
    } else if (arg == "--") {
      // Everything after the first "--" is a path, so `-- -d` reports on a folder named "-d".
      paths_only = true;
    } else if (arg == "scan" && i == 0) {
      // Dropped only in first place: `scan scan` reports on the path "scan".
      continue;
    } else if (arg == "help" || arg == "--help" || arg == "-h") {
      return command::Help{};
    } else if (arg == "--version" || arg == "-V") {
      return command::Version{};
    } else if (arg == "-d" || arg == "--details") {
      report.details = true;
    } else if (arg == "-a" || arg == "--all") {
      report.all = true;
    } else if (arg == "--json") {
      report.json = true;
    } else if (arg == "--no-color") {
      report.no_color = true;
    } else if (starts_with_dash(arg)) {
      return unknown_option(arg);
    } else {
      report.paths.push_back(arg);
    }
  }
  return command::Report{std::move(report)};
}

Command parse_clean(const Args_& args) {
  clean::CleanArgs clean;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return command::Help{};
    } else if (arg == "-n" || arg == "--dry-run") {
      clean.dry_run = true;
    } else if (arg == "--delete") {
      clean.delete_ = true;
    } else if (arg == "-y" || arg == "--yes") {
      clean.yes = true;
    } else if (arg == "--json") {
      clean.json = true;
    } else if (arg == "--progress") {
      clean.progress = true;
    } else if (arg == "--only" || arg == "--include-review") {
      bool only = arg == "--only";
      // The value is the next argument whatever it looks like: `--only --json` takes "--json" as
      // the value. This check keeps the `++i` below inside the list.
      if (i + 1 == args.size()) {
        return command::UsageError{arg + " needs a path or a branch id"};
      }
      (only ? clean.only : clean.include_review).push_back(args[++i]);
    } else if (starts_with_dash(arg)) {
      return unknown_option(arg);
    } else {
      clean.paths.push_back(arg);
    }
  }
  return command::Clean{std::move(clean)};
}

Command parse_status(const Args_& args) {
  if (args.size() == 1) return command::Status{false};
  if (args.size() == 2) {
    if (args[1] == "--json") return command::Status{true};
    return unknown_option(args[1]);
  }
  // Two or more: name the first that is not "--json", else the second.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--json") return unknown_option(args[i]);
  }
  // Reached only when "--json" was given at least twice, so args[2] exists and is the repeat.
  return unknown_option(args[2]);
}

}  // namespace

Command parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return command::Report{};
  const std::string& first = args.front();
  if (first == "status") return parse_status(args);
  // With further arguments "mcp" is an ordinary report path.
  if (first == "mcp" && args.size() == 1) return command::Mcp{};
  if (first == "clean") return parse_clean(args);
  return parse_report(args);
}

}  // namespace quorvel::cli
