/*
 * Pins down the shell's fixed configuration and the lookups made on it. The first tests ask the
 * record which commands and built-in abilities a window label is granted, and that a deny beats an
 * allow. The next reads identity, window and policy values from the record itself, and the last
 * puts request targets to the asset table. Counts and sizes are exact, so a change to the commands
 * or the policy has to be matched here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quorvel/desktop/dispatch/commands.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {
namespace shell_config_test {

TEST(AppConfig, MainMayCallEveryOwnCommandButScanStateAndThePanelItsFive) {
  auto config = app_config();
  auto main = config.grant("main");
  EXPECT_EQ(main.commands.size(), 43u);
  EXPECT_EQ(main.commands.count("scan_state"), 0u);
  EXPECT_EQ(main.commands.count("start_scan"), 1u);
  EXPECT_TRUE(main.core && main.window_drag && main.open_dialog);

  auto panel = config.grant("menubar");
  // The whole set is compared, so a sixth command for the panel fails just as a missing one does.
  EXPECT_EQ(panel.commands, (std::set<std::string, std::less<>>{"get_settings", "last_report", "panel_action",
                                                                 "scan_state", "system_language"}));
  EXPECT_TRUE(panel.core);
  EXPECT_FALSE(panel.window_drag || panel.open_dialog);

  // Labels match whole and by case. A near miss such as "Main" or "main " gets an empty grant, not
  // an error.
  for (auto label : {"", "Main", "other", "main "}) {
    auto g = config.grant(label);
    EXPECT_TRUE(g.commands.empty()) << label;
    EXPECT_FALSE(g.core) << label;
  }
}

TEST(AppConfig, ADenyPermissionOutweighsAnAllow) {
  auto config = test_config();
  // The added capability holds nothing but the deny, so cancel_scan below must keep its allow.
  config.capabilities.push_back({"narrow", "", {"main"}, {permission_name("start_scan", false)}});
  EXPECT_FALSE(config.allows("main", "start_scan"));
  EXPECT_TRUE(config.allows("main", "cancel_scan"));
}

TEST(AppConfig, TheRecordHoldsTheProgramsIdentityWindowAndPolicy) {
  auto config = app_config();
  EXPECT_EQ(config.product_name, "Quorvel");
  EXPECT_EQ(config.version, "0.9.0");
  EXPECT_EQ(config.identifier, "com.quorvel.desktop");
  EXPECT_EQ(config.content_security_policy.size(), 74u);
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"quorvel"});
  EXPECT_EQ(config.updater_pubkey.size(), 152u);
  EXPECT_TRUE(config.updater_endpoints.empty());
  ASSERT_EQ(config.windows.size(), 1u);
  const auto* main = config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->size, (Size{1180, 780}));
  EXPECT_EQ(main->min_size, (Size{920, 600}));
  EXPECT_TRUE(main->create_at_start);
  // Made at the start but hidden, so that the setup can still decide whether to show it.
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(config.window("menubar"), nullptr);
  EXPECT_EQ(menubar_window().page, "index.html?view=menubar");

  auto manifest = app_manifest_permissions();
  // 43 commands of main plus scan_state make 44, each with an allow and a deny name: 88.
  EXPECT_EQ(manifest.size(), 88u);
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), "allow-get-settings"), 1);
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), "deny-empty-trash"), 1);
}

TEST(AssetTable, OnlyExactPathsAreServed) {
  const auto& assets = test_assets();
  struct Case {
    std::string_view target;
    std::string_view path;  // "" when nothing is served
  };
  // A query or fragment is dropped, and "" and "/" mean the index page. What is left must equal a
  // stored path exactly.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/index.html?view=menubar", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/test.js#x", "/assets/test.js"},
      {"/INDEX.HTML", ""},
      {"/assets/", ""},
      {"/assets/../index.html", ""},
      {"index.html", ""},
      {"/index.html/", ""},
      {"/missing.js", ""},
  };
  for (const auto& c : cases) {
    const auto* found = assets.find(c.target);
    if (c.path.empty()) {
      EXPECT_EQ(found, nullptr) << c.target;
    } else {
      ASSERT_NE(found, nullptr) << c.target;
      EXPECT_EQ(found->path, c.path);
    }
  }
  EXPECT_EQ(assets.find("/icon.png")->content_type, "image/png");
}

}  // namespace shell_config_test
}  // namespace quorvel::desktop::shell
