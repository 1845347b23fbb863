/*
 * Checks the two ways to build a `Context`. `from_env` takes HOME and the process environment and
 * gives nothing without an absolute HOME; `for_home` puts its folders under the given one and
 * starts with an empty environment. The lookups are then tested on a `for_home` context whose
 * `env` is filled by hand, so their results don't depend on the machine.
 */
#include "quorvel/adapters/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testkit.h"

namespace quorvel::adapters {
namespace context_test {

namespace fs = std::filesystem;

using quorvel::testkit::ScopedEnv;

TEST(ContextFromEnv, TakesHomeAndTheWholeEnvironment) {
  ScopedEnv home("HOME", "/Users/x");
  // The byte 0xff is not valid UTF-8, and the "=" sits inside the value: an entry split at its
  // last "=", or decoded as text, would come back changed.
  ScopedEnv odd("QUORVEL_TEST_BYTES", std::string("a\xff=b"));
  std::optional<Context> context = Context::from_env();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->home, "/Users/x");
  EXPECT_EQ(context->tmp, "/tmp");  // this platform's temporary folder
  EXPECT_EQ(context->applications, "/Applications");
  EXPECT_EQ(context->bin_dirs, (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin"}));
  EXPECT_EQ(context->uid, ::getuid());
  EXPECT_EQ(context->env.at("HOME"), "/Users/x");
  // Values are kept as the system gives them, bytes and "=" included.
  EXPECT_EQ(context->env.at("QUORVEL_TEST_BYTES"), "a\xff=b");
}

// HOME taken as it is put every agent folder, and every protection made from one, relative to
// the current folder when it was empty or relative.
TEST(ContextFromEnv, NoContextWithoutAnAbsoluteHome) {
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("Users/x"), std::optional<std::string>(".")}) {
    ScopedEnv home("HOME", value);
    EXPECT_FALSE(Context::from_env()) << value.value_or("(unset)");
  }
}

TEST(ContextForHome, PlacesEverythingUnderTheHomeAndReadsNoEnvironment) {
  // A real PATH is set so that the empty `env` and `env_paths` results below show it was ignored.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  Context context = Context::for_home("/Users/x");
  EXPECT_EQ(context.home, "/Users/x");
  EXPECT_EQ(context.tmp, "/Users/x/tmp");
  EXPECT_EQ(context.applications, "/Users/x/Applications");
  EXPECT_EQ(context.bin_dirs, std::vector<fs::path>{"/Users/x/usr/local/bin"});
  EXPECT_TRUE(context.env.empty());
  // A fixed number, not the caller's id, so results are the same for whoever runs the tests.
  EXPECT_EQ(context.uid, 501u);
  EXPECT_TRUE(context.env_paths("PATH").empty());
  EXPECT_EQ(context.home_join(".codex/sessions"), "/Users/x/.codex/sessions");
}

TEST(ContextEnv, PathOnlyWhenAbsolute) {
  Context context = Context::for_home("/h");
  // A variable set to a relative or empty value reads the same as one that is missing: no path.
  context.env = {{"ABS", "/x/y"}, {"REL", "x/y"}, {"EMPTY", ""}};
  EXPECT_EQ(context.env_path("ABS"), fs::path("/x/y"));
  EXPECT_FALSE(context.env_path("REL"));
  EXPECT_FALSE(context.env_path("EMPTY"));
  EXPECT_FALSE(context.env_path("MISSING"));
}

TEST(ContextEnv, PathsKeepAbsolutePiecesInOrder) {
  Context context = Context::for_home("/h");
  struct Case {
    std::string value;
    std::vector<fs::path> expected;
  };
  // "/a::rel:/b:" splits into "/a", "", "rel", "/b" and ""; the empty and relative pieces drop
  // out, which leaves /a and /b in their order.
  for (const Case& c : std::vector<Case>{
           {"/a:/b", {"/a", "/b"}},
           {"/a::rel:/b:", {"/a", "/b"}},
           {"", {}},
           {":", {}},
           {"/only", {"/only"}},
       }) {
    context.env["P"] = c.value;
    EXPECT_EQ(context.env_paths("P"), c.expected) << c.value;
  }
  EXPECT_TRUE(context.env_paths("MISSING").empty());
}

}  // namespace
}  // namespace quorvel::adapters
