/*
 * Pins down which adapters default_adapters() returns and in what order. Whole vectors are
 * compared, so an adapter that is added, dropped or moved makes the test fail. A second pass looks
 * at the manifest-driven ones alone.
 */
#include <gtest/gtest.h>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/manifest_adapter.h"

using namespace quorvel;
using namespace quorvel::adapters;
using core::AgentKind;

TEST(DefaultAdapters, SixteenAdaptersInTheirFixedOrder) {
  const std::vector<AgentKind> expected = {
      AgentKind::claude_code(),        AgentKind::codex(),
      AgentKind::cursor(),             AgentKind::open_code(),
      AgentKind::orca(),               AgentKind::other("Copilot CLI"),
      AgentKind::other("Gemini CLI"),  AgentKind::other("Aider"),
      AgentKind::other("Cline"),       AgentKind::other("Windsurf"),
      AgentKind::other("Amp"),         AgentKind::other("Kiro"),
      AgentKind::other("Antigravity"), AgentKind::other("Roo Code"),
      AgentKind::other("Continue"),    AgentKind::other("unknown"),
  };
  const auto list = default_adapters();
  std::vector<AgentKind> agents;
  for (const auto& adapter : list) agents.push_back(adapter->agent());
  EXPECT_EQ(agents, expected);

  // The manifest adapters come from the built-in list, in its order.
  std::vector<std::string> ids;
  // The cast gives null for an adapter of another class, which is then skipped. Copilot CLI shows
  // the difference: its kind is made with other() like the manifest agents', but its id is not in
  // the list below.
  for (const auto& adapter : list)
    if (const auto* m = dynamic_cast<const ManifestAdapter*>(adapter.get())) ids.push_back(m->manifest().id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gemini_cli", "aider", "cline", "windsurf", "amp", "kiro", "antigravity",
                                           "roo_code", "continue"}));
}
