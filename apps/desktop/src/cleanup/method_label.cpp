// The words a preview uses for each way of acting.
#include <string>
#include <type_traits>

#include "quorvel/desktop/cleanup.h"

namespace quorvel::desktop::commands {
namespace method_label_detail {

namespace plan = executor::plan;

// Puts the separator before each part but the first: "a" and "b" with ", " give "a, b", one part
// stands alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

// Only the agent's own program counts: "claude" as the last component, case and all.
bool runs_claude(const std::vector<std::string>& argv) {
  // front() on an empty vector is undefined, so this test has to come first.
  if (argv.empty()) return false;
  const std::string& program = argv.front();
  const auto slash = program.rfind('/');
  // For "/opt/bin/claude" the last slash is at 8 and the name starts at 9; a program without a
  // slash is compared whole.
  const std::string_view name = slash == std::string::npos ? std::string_view(program)
                                                           : std::string_view(program).substr(slash + 1);
  return name == "claude";
}

MethodLabel label_of(const plan::Method::RemoveFolder& m) {
  return {m.disposal == plan::Disposal::delete_ ? "Delete permanently" : "Move to Trash", std::nullopt};
}
MethodLabel label_of(const plan::Method::GitWorktreeRemove& m) {
  return {"Remove worktree (git)", "in " + m.repository.string() + "; the branch is kept"};
}
MethodLabel label_of(const plan::Method::GitWorktreePrune& m) {
  return {"Prune git metadata", "stale entries: " + joined(m.admin_ids, ", ")};
}
MethodLabel label_of(const plan::Method::GitWorktreeRepair& m) {
  return {"Repair worktree link", "to " + m.repository.string()};
}
MethodLabel label_of(const plan::Method::OfficialCommand& m) {
  // The arguments are joined with plain spaces and no quoting, so the detail is text to read, not
  // a command line to run again.
  return {runs_claude(m.argv) ? "Run agent command" : "Run tool command", joined(m.argv, " ")};
}
MethodLabel label_of(const plan::Method::StopProcess& m) {
  return {"Ask to quit", "process " + std::to_string(m.pid)};
}
MethodLabel label_of(const plan::Method::ArchiveSessions&) {
  return {"Archive conversations", "memory stays; put back from History"};
}

}  // namespace method_label_detail

// The visit picks the label_of overload for the alternative the method holds. A new kind of method
// needs its own overload above this function, or the call does not compile.
MethodLabel method_label(const executor::plan::Method& method) {
  return std::visit([](const auto& m) { return method_label_detail::label_of(m); }, method.value);
}

}  // namespace quorvel::desktop::commands
