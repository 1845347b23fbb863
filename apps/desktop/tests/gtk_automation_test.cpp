// When the program opens itself to a WebDriver session: only with both the session's
// "--automation" argument and the driver's address in the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {
namespace gtk_automation_test {
namespace {

TEST(GtkAutomation, NeedsTheArgumentAndTheDriversAddress) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> address;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"--automation"}, "127.0.0.1:4444", true},
      {{"--background", "--automation"}, "127.0.0.1:4444", true},
      {{}, "127.0.0.1:4444", false},
      {{"--automation=1"}, "127.0.0.1:4444", false},
      {{"--Automation"}, "127.0.0.1:4444", false},
      {{"--automation"}, std::nullopt, false},
      {{"--automation"}, "", false},
  };
  for (const auto& c : cases) {
    if (c.address) {
      ::setenv("WEBKIT_INSPECTOR_SERVER", c.address->c_str(), 1);
    } else {
      ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    }
    EXPECT_EQ(automation_requested(c.args), c.expected) << (c.args.empty() ? "" : c.args.back()) << " "
                                                         << c.address.value_or("(unset)");
  }
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace
}  // namespace gtk_automation_test
}  // namespace quorvel::desktop::shell
