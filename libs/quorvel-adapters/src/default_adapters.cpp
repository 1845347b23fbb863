#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/adapters/codex.h"
#include "quorvel/adapters/copilot.h"
#include "quorvel/adapters/cursor.h"
#include "quorvel/adapters/generic.h"
#include "quorvel/adapters/manifest.h"
#include "quorvel/adapters/manifest_adapter.h"
#include "quorvel/adapters/opencode.h"
#include "quorvel/adapters/orca.h"

namespace quorvel::adapters {

// Each agent's adapter takes its place here, in this order: Claude Code, Codex, Cursor,
// OpenCode, Orca, Copilot CLI, one per built-in manifest, the generic adapter last.
AdapterList default_adapters() {
  AdapterList list;
  list.push_back(std::make_unique<ClaudeCode>());
  list.push_back(std::make_unique<codex::Codex>());
  list.push_back(std::make_unique<Cursor>());
  list.push_back(std::make_unique<OpenCode>());
  list.push_back(std::make_unique<Orca>());
  list.push_back(std::make_unique<copilot::CopilotCli>());
  for (auto& m : manifest::builtin()) list.push_back(std::make_unique<ManifestAdapter>(std::move(m)));
  list.push_back(std::make_unique<Generic>());
  return list;
}

}  // namespace quorvel::adapters
