#pragma once
// A temporary system root for tests that run tools' programs: stand-ins that answer by rules and
// record each run, the rules file and the record it reads, and the program limits restored when
// it goes.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/core/tool_exec.h"
#include "testkit.h"

namespace quorvel::testkit {

// One run a stand-in recorded: its name, its arguments and the variables asked for
// ("NAME=value", or "NAME" when unset).
struct Recorded {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> vars;
};

inline std::vector<Recorded> read_records(const fs::path& file) {
  std::vector<Recorded> runs;
  if (!fs::exists(file)) return runs;
  std::string all = read_file(file);
  std::size_t at = 0;
  auto field = [&]() {
    auto end = all.find('\0', at);
    std::string f = all.substr(at, end - at);
    at = end + 1;
    return f;
  };
  while (at < all.size()) {
    Recorded r;
    r.name = field();
    auto argc = std::stoul(field());
    for (std::size_t i = 0; i < argc; ++i) r.args.push_back(field());
    auto varc = std::stoul(field());
    for (std::size_t i = 0; i < varc; ++i) r.vars.push_back(field());
    ++at;  // the line feed
    runs.push_back(std::move(r));
  }
  return runs;
}


// A temporary system root whose usr/bin gets stand-ins (or links to real programs), with rules
// and a record file, and an empty home folder. Restores the root and the limits when it goes.
class ToolRoot {
 public:
  ToolRoot()
      : rules_(dir_ / "rules.tsv"),
        record_(dir_ / "record"),
        rules_env_("STANDIN_RULES", rules_.native()),
        record_env_("STANDIN_RECORD", record_.native()),
        home_env_("HOME", dir_.dir("home").native()),
        old_limits_(core::tool_exec::limits()) {
    write_file(rules_, "");
    core::path::set_system_root(root());
  }
  ~ToolRoot() {
    core::path::set_system_root("/");
    core::tool_exec::set_limits(old_limits_);
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path bin() const { return root() / "usr/bin"; }
  const TempDir& dir() const { return dir_; }

  // A stand-in copied to `folder` (relative to the root) under `name`; returns its path.
  fs::path standin(std::string_view name, const fs::path& folder = "usr/bin") const {
    fs::create_directories(root() / folder);
    auto to = root() / folder / name;
    fs::copy_file(standin_program(), to, fs::copy_options::overwrite_existing);
    return to;
  }
  // A link in usr/bin named `name` to the real program at `real`.
  fs::path link_real(std::string_view name, const fs::path& real) const {
    fs::create_directories(bin());
    auto to = bin() / name;
    fs::create_symlink(real, to);
    return to;
  }
  // Appends one rule line (fields joined by tabs) to the rules file.
  void rule(const std::vector<std::string>& fields) const {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    write_file(rules_, read_file(rules_) + line + "\n");
  }
  std::vector<Recorded> runs() const { return read_records(record_); }

 private:
  TempDir dir_{"quorvel-tools"};
  fs::path rules_;
  fs::path record_;
  ScopedEnv rules_env_;
  ScopedEnv record_env_;
  ScopedEnv home_env_;  // the program folders of the real home stay out of reach
  core::tool_exec::Limits old_limits_;
};

}  // namespace quorvel::testkit
