#pragma once
// What the scan tests stand on: a temporary home read by the real adapters, a scope and
// protections, and a process table made from given records, with the activity index and a
// safety context over it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter.h"
#include "quorvel/core/process.h"
#include "quorvel/safety/context.h"
#include "testkit.h"

namespace quorvel::scan::testing {

namespace fs = std::filesystem;

class World {
 public:
  World() : context(adapters::Context::for_home(home.home())), adapters(adapters::default_adapters()) {}

  // Records a running Claude Code session of process `pid`, as the agent does.
  void claude_session(std::uint32_t pid, std::optional<std::int64_t> started_at_ms = std::nullopt,
                      const fs::path& cwd = "/tmp") const {
    std::string record = "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"s" + std::to_string(pid) +
                         "\",\"cwd\":\"" + cwd.string() + "\"";
    if (started_at_ms) record += ",\"startedAt\":" + std::to_string(*started_at_ms);
    testkit::write_file(home / ".claude/sessions" / (std::to_string(pid) + ".json"), record + "}");
  }

  // A process of this user.
  static core::Process process(std::uint32_t pid, std::uint32_t ppid, std::int64_t started_at_ms,
                               std::optional<std::uint64_t> resident = std::nullopt) {
    core::Process p;
    p.pid = pid;
    p.ppid = ppid;
    p.pgid = pid;
    p.uid = core::process::current_uid();
    p.name = "worker";
    p.started_at_ms = started_at_ms;
    p.resident_bytes = resident;
    return p;
  }

  // Uses a table made from `processes` and builds the activity index over it.
  void use(const std::vector<core::Process>& processes) {
    index.reset();
    std::map<std::uint32_t, core::Process> by_pid;
    for (const core::Process& p : processes) by_pid.emplace(p.pid, p);
    table = std::make_unique<core::ProcessTable>(core::ProcessTable::from_processes(std::move(by_pid), 1));
    index.emplace(adapters::activity::ActivityIndex::make(context, adapters, *table));
  }

  safety::SafetyContext safety() const { return safety::SafetyContext::make(scope, protections, *index); }

  testkit::TempHome home;
  adapters::Context context;
  adapters::AdapterList adapters;
  core::ScanScope scope;
  core::ProtectionList protections;
  std::unique_ptr<core::ProcessTable> table;
  std::optional<adapters::activity::ActivityIndex> index;
};

}  // namespace quorvel::scan::testing
