// The program binds a body for every command of the interface's table: a command the
// interface may call but nobody bound would be rejected as unknown at run time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/program.h"
#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop::program {
namespace all_commands_bound_test {
namespace {

TEST(ProgramCommands, EveryCommandOfTheTableHasABody) {
  shell::FakeApp app(shell::test_config());
  dispatch::Dispatcher dispatcher(app);
  bind_commands(dispatcher, app.config());
  std::vector<std::string> unbound;
  for (const auto& command : dispatch::commands()) {
    if (!dispatcher.bound(command.name)) unbound.emplace_back(command.name);
  }
  EXPECT_EQ(dispatch::commands().size(), 44u);
  EXPECT_EQ(unbound, std::vector<std::string>{});
}

}  // namespace
}  // namespace all_commands_bound_test
}  // namespace quorvel::desktop::program
