/*
 * Checks parse_args by comparing the whole Command it returns with an expected one, from a single
 * table of argument lists. Small builders make the expected report, clean and usage-error values,
 * and one loop runs every row. No program is started and no file is read, so paths such as "rel"
 * need not exist. A new rule for the command line needs only a new row.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::cli {
namespace args_test {

using V = std::vector<std::string>;

// The flags are positional, in the order details, all, json, no_color; swapping two still compiles
// and changes what a row expects.
Command report(V paths, bool details = false, bool all = false, bool json = false, bool no_color = false) {
  return command::Report{Args{std::move(paths), details, all, json, no_color}};
}

Command clean_of(clean::CleanArgs args) { return command::Clean{std::move(args)}; }

Command usage(std::string message) { return command::UsageError{std::move(message)}; }

struct Case {
  V args;
  Command expected;
};

// `only_yes` pins that --only takes the next word even when it looks like an option: "clean --only
// --yes" gives only = {"--yes"} and leaves `yes` false.
TEST(ParseArgs, Table) {
  clean::CleanArgs only_yes;
  only_yes.only = {"--yes"};
  clean::CleanArgs dry_yes;
  dry_yes.dry_run = true;
  dry_yes.yes = true;
  clean::CleanArgs everything;
  everything.paths = {"a", "b"};
  everything.only = {"-x", "p"};
  everything.include_review = {"git:branch:/r:main"};
  everything.delete_ = true;
  everything.json = true;
  everything.progress = true;

  // Rows fix left-to-right precedence: "p -x help" fails on -x, while "p --help -x" is Help
  // because -x comes later. Command words count only in certain places: "mcp" alone is Mcp, but
  // "mcp ." reports on two paths, and "clean help" cleans a path named help.
  const std::vector<Case> cases = {
      {{}, report({})},
      {{"scan", "rel", "--json", "-d"}, report({"rel"}, true, false, true)},
      {{"dir", "scan"}, report({"dir", "scan"})},
      {{"--", "-d"}, report({"-d"})},
      {{"--", "--", "x"}, report({"--", "x"})},
      {{"-a", "p", "--all", "--no-color", "--details"}, report({"p"}, true, true, false, true)},
      {{""}, report({""})},
      {{"-x"}, usage("unknown option: -x")},
      {{"-"}, usage("unknown option: -")},
      {{"p", "-x", "help"}, usage("unknown option: -x")},
      {{"p", "help"}, command::Help{}},
      {{"p", "--help", "-x"}, command::Help{}},
      {{"-h"}, command::Help{}},
      {{"-V"}, command::Version{}},
      {{"p", "--version", "--bogus"}, command::Version{}},
      {{"--", "help"}, report({"help"})},
      {{"mcp"}, command::Mcp{}},
      {{"mcp", "."}, report({"mcp", "."})},
      {{"x", "mcp"}, report({"x", "mcp"})},
      {{"status"}, command::Status{false}},
      {{"status", "--json"}, command::Status{true}},
      {{"status", "x"}, usage("unknown option: x")},
      {{"status", "--json", "--json"}, usage("unknown option: --json")},
      {{"status", "--json", "y", "z"}, usage("unknown option: y")},
      {{"status", "a", "--json"}, usage("unknown option: a")},
      {{"compat"}, command::Compat{false, false}},
      {{"compat", "--check", "--json", "--check"}, command::Compat{true, true}},
      {{"compat", "--json"}, command::Compat{false, true}},
      {{"compat", "--verbose"}, usage("unknown option: --verbose")},
      {{"compat", "x"}, usage("unknown option: x")},
      {{"x", "compat"}, report({"x", "compat"})},
      {{"scan", "compat"}, report({"compat"})},
      {{"clean"}, clean_of({})},
      {{"clean", "--only"}, usage("--only needs a path or a branch id")},
      {{"clean", "--include-review"}, usage("--include-review needs a path or a branch id")},
      {{"clean", "--only", "--yes"}, clean_of(only_yes)},
      {{"clean", "-n", "-y"}, clean_of(dry_yes)},
      {{"clean", "-V"}, usage("unknown option: -V")},
      {{"clean", "--version"}, usage("unknown option: --version")},
      {{"clean", "--"}, usage("unknown option: --")},
      {{"clean", "-h", "-x"}, command::Help{}},
      {{"clean", "a", "--only", "-x", "--delete", "--include-review", "git:branch:/r:main", "--json", "b", "--only",
        "p", "--progress"},
       clean_of(everything)},
      {{"clean", "help"}, clean_of({{"help"}, {}, {}, false, false, false, false, false})},
      // Arguments are bytes: an invalid sequence is kept as typed.
      {{"bad\xff\n"}, report({"bad\xff\n"})},
      {{"-\xff"}, usage("unknown option: -\xff")},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every failing row.
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep an empty argument visible: {""} shows as [] and an empty list as nothing.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(parse_args(c.args), c.expected) << shown;
  }
}

}  // namespace
}  // namespace quorvel::cli
