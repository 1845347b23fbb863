/*
 * Checks the script text the shell makes for its pages: the event call of emit_script and the
 * start script of shim_script. In both, outside text must arrive as a quoted literal, so that a
 * quote in it can't end the string and let the rest run.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel/desktop/shell/shim.h"

namespace quorvel::desktop::shell {
namespace shell_shim_test {

TEST(Shim, EventsAreHandedOverAsLiteralsNeverAsCodeBuiltFromData) {
  struct Case {
    std::string event, payload, script;
  };
  // The name is quoted by the call, while the payload is JSON already. U+2028 and U+2029 become
  // escapes because older JavaScript ends a line at them even within a string.
  const Case cases[] = {
      {"open-tab", "\"storage\"", R"(window.__quorvelEmit("open-tab","storage");)"},
      {"x\"); alert(1); (\"", "null", R"(window.__quorvelEmit("x\"); alert(1); (\"",null);)"},
      {"line\nbreak", "1", R"(window.__quorvelEmit("line\nbreak",1);)"},
      {"s", "\"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\"", R"(window.__quorvelEmit("s","a\u2028b\u2029c");)"},
      {"s", "\"</script>\"", R"(window.__quorvelEmit("s","</script>");)"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit_script(c.event, c.payload), c.script) << c.event;
}

TEST(Shim, TheVersionAndHomeAreQuotedIntoTheScript) {
  // The home contains text shaped like a placeholder, which must come through unchanged: values
  // already filled in are not searched again.
  auto script = shim_script("0.9.0", "/home/o'brien \"x\" @DRAG@");
  EXPECT_NE(script.find(R"(version: "0.9.0",)"), std::string::npos);
  EXPECT_NE(script.find(R"(home: "/home/o'brien \"x\" @DRAG@",)"), std::string::npos);
  EXPECT_EQ(script.find("@VERSION@"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.quorvel"), std::string::npos);
}

}  // namespace shell_shim_test
}  // namespace quorvel::desktop::shell
