#pragma once
// Reading the program's arguments by hand into the one command to run.

#include <string>
#include <variant>
#include <vector>

#include "clean/args.h"

namespace quorvel::cli {

// The options of the report command, as typed.
struct Args {
  std::vector<std::string> paths;
  bool details = false;
  bool all = false;
  bool json = false;
  bool no_color = false;
  bool operator==(const Args&) const = default;
};

namespace command {
struct Report {
  Args args;
  bool operator==(const Report&) const = default;
};
struct Clean {
  clean::CleanArgs args;
  bool operator==(const Clean&) const = default;
};
struct Status {
  bool json = false;
  bool operator==(const Status&) const = default;
};
struct Mcp {
  bool operator==(const Mcp&) const = default;
};
struct Compat {
  bool check = false;
  bool json = false;
  bool operator==(const Compat&) const = default;
};
struct Help {
  bool operator==(const Help&) const = default;
};
struct Version {
  bool operator==(const Version&) const = default;
};
struct UsageError {
  std::string message;
  bool operator==(const UsageError&) const = default;
};
}  // namespace command

using Command = std::variant<command::Report, command::Clean, command::Status, command::Mcp, command::Compat,
                             command::Help, command::Version, command::UsageError>;

// The command the arguments after the program name select. Arguments are bytes: nothing here
// needs them to be UTF-8.
Command parse_args(const std::vector<std::string>& args);

}  // namespace quorvel::cli
