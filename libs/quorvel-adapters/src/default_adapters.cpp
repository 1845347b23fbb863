#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/adapters/codex.h"
#include "quorvel/adapters/copilot.h"
#include "quorvel/adapters/opencode.h"

namespace quorvel::adapters {

// Each agent's adapter takes its place here, in this order: Claude Code, Codex, Cursor,
// OpenCode, Orca, Copilot CLI, one per built-in manifest, the generic adapter last.
AdapterList default_adapters() {
  AdapterList list;
  list.push_back(std::make_unique<ClaudeCode>());
  list.push_back(std::make_unique<codex::Codex>());
  list.push_back(std::make_unique<OpenCode>());
  list.push_back(std::make_unique<copilot::CopilotCli>());
  return list;
}

}  // namespace quorvel::adapters
