#include "quorvel/adapters/adapter.h"

namespace quorvel::adapters {

// Each agent's adapter takes its place here, in this order: Claude Code, Codex, Cursor,
// OpenCode, Orca, Copilot CLI, one per built-in manifest, the generic adapter last.
AdapterList default_adapters() {
  AdapterList list;
  return list;
}

}  // namespace quorvel::adapters
