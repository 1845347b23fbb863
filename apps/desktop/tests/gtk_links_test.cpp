// Links against a real page on a virtual display: a page that is slow to start listening still
// gets the link it was launched with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "quorvel/core/json.h"
#include "quorvel/desktop/links.h"
#include "quorvel/desktop/shell/gtk_app.h"
#include "quorvel/desktop/startup.h"

namespace quorvel::desktop::shell {
namespace gtk_links_test {
namespace {

using namespace std::chrono_literals;

// The value of `body` run as an async function in the page, as the JSON text the page wrote.
std::string js(GtkApp& app, std::string body) {
  std::optional<Reply> got;
  app.call_javascript("main", "return JSON.stringify(await (async () => {" + body + "})());",
                      [&](Reply r) { got.emplace(std::move(r)); });
  app.run_until([&] { return got.has_value(); }, 60s);
  if (!got || !got->ok()) return "";
  auto text = core::parse_strict(got->text());
  return text && text->is_string() ? text->get<std::string>() : "";
}

// The bug: the launch link was sent a fixed 3 s after the setup; a page not listening by then
// (a loaded machine) never got it. Here the page listens only after the link was handled and
// the window shown.
TEST(GtkLinks, ALaunchLinkWaitsForThePageToListen) {
  auto made = GtkApp::create(test_config(), "/home/tester");
  ASSERT_TRUE(made) << made.error();
  auto& app = **made;
  WindowConfig main = *app.config().window("main");
  main.page = "index.html?late=1";
  main.visible = false;
  ASSERT_TRUE(app.create_window(main));
  ASSERT_TRUE(app.run_until([&] { return js(app, "return window.testReady === true;") == "true"; }, 60s));
  *links::LAST.lock() = std::nullopt;

  startup::DeepLinks launch({"quorvel-desktop", "quorvel://open?tab=devices"});
  launch.hand_over(app);
  ASSERT_TRUE(app.run_until([&] { return app.visible("main"); }, 60s));
  // Scripts reach the page in order: whatever the link sent has been run by now.
  ASSERT_EQ(js(app, "return window.testHeard.length;"), "0");
  ASSERT_EQ(js(app, "return window.testListen();"), "true");
  EXPECT_TRUE(app.run_until([&] { return js(app, "return window.testHeard.length;") == "1"; }, 30s));
  EXPECT_EQ(js(app, "return window.testHeard.map(e => [e.event, e.payload]);"), R"([["open-tab","devices"]])");
  *links::LAST.lock() = std::nullopt;
}

}  // namespace
}  // namespace gtk_links_test
}  // namespace quorvel::desktop::shell
