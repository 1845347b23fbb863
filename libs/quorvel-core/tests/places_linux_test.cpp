// The Linux table of places and the XDG base-directory rule it follows.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "quorvel/core/places.h"
#include "testkit.h"

namespace quorvel::core::places {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;

// Used with a hand-made Env, so the expected paths do not depend on the home or the variables of
// whoever runs the tests.
const fs::path kHome = "/home/ada";

// Builds a lookup that stands in for the process environment. The map is moved into the returned
// function, which can therefore outlive the call. A name not in the map gives nullopt, while one
// mapped to "" gives an empty string, so tests can tell unset from empty. The transparent
// std::less<> lets find take a string_view without making a string.
Env variables(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Each place with XDG_CACHE_HOME unset, absolute, empty and relative: only an absolute value
// moves the cache folder; the other bases never follow it.
TEST(PlacesLinux, CachePlacesFollowTheCacheVariable) {
  struct Case {
    std::string_view mac;
    std::string below_default;  // relative to the home with XDG_CACHE_HOME unset
    std::string below_set;      // relative to "/var/cache/ada" with it set
  };
  // The Linux name is not always the macOS one: "Yarn" becomes "yarn" and "Mozilla.sccache"
  // becomes "sccache", while "JetBrains" and "Homebrew" keep their capitals. The case matters,
  // since the paths are compared exactly.
  const Case cases[] = {
      {"Library/Caches/pip", ".cache/pip", "pip"},
      {"Library/Caches/go-build", ".cache/go-build", "go-build"},
      {"Library/Caches/Yarn", ".cache/yarn", "yarn"},
      {"Library/Caches/Mozilla.sccache", ".cache/sccache", "sccache"},
      {"Library/Caches/Coursier", ".cache/coursier", "coursier"},
      {"Library/Caches/deno", ".cache/deno", "deno"},
      {"Library/Caches/node-gyp", ".cache/node-gyp", "node-gyp"},
      {"Library/Caches/electron", ".cache/electron", "electron"},
      {"Library/Caches/ccache", ".cache/ccache", "ccache"},
      {"Library/Caches/JetBrains", ".cache/JetBrains", "JetBrains"},
      {"Library/Caches/ms-playwright", ".cache/ms-playwright", "ms-playwright"},
      {"Library/Caches/Homebrew", ".cache/Homebrew", "Homebrew"},
      {"Library/Caches/pypoetry/virtualenvs", ".cache/pypoetry/virtualenvs", "pypoetry/virtualenvs"},
      {"Library/Caches", ".cache", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mac));
    const fs::path by_default = kHome / c.below_default;
    EXPECT_EQ(locate(Bases::of(kHome, variables({})), c.mac), by_default);
    EXPECT_EQ(locate(Bases::of(kHome, variables({{"XDG_CACHE_HOME", ""}})), c.mac), by_default);
    EXPECT_EQ(locate(Bases::of(kHome, variables({{"XDG_CACHE_HOME", "var/cache"}})), c.mac), by_default);
    // Appending an empty path would leave a trailing slash, and "/var/cache/ada/" does not equal
    // "/var/cache/ada", so the row for the cache folder itself is handled apart.
    const fs::path set = c.below_set.empty() ? fs::path("/var/cache/ada") : fs::path("/var/cache/ada") / c.below_set;
    EXPECT_EQ(locate(Bases::of(kHome, variables({{"XDG_CACHE_HOME", "/var/cache/ada"}})), c.mac), set);
  }
}

TEST(PlacesLinux, ApplicationDataGoesToTheConfigOrDataFolder) {
  struct Case {
    std::string_view mac;
    fs::path by_default;
    fs::path set;  // with every XDG variable pointing below /x
  };
  // Folders below "Library/Application Support" do not all go to one base: Code and Cursor land in
  // the config folder, fnm in the data folder. The last two rows share one result, so application
  // data and logs of Quorvel end up in the same folder.
  const Case cases[] = {
      {"Library/Application Support/Code/User/workspaceStorage", kHome / ".config/Code/User/workspaceStorage",
       "/x/config/Code/User/workspaceStorage"},
      {"Library/Application Support/Code - Insiders", kHome / ".config/Code - Insiders", "/x/config/Code - Insiders"},
      {"Library/Application Support/Cursor", kHome / ".config/Cursor", "/x/config/Cursor"},
      {"Library/Application Support/Claude", kHome / ".config/Claude", "/x/config/Claude"},
      {"Library/Application Support/JetBrains", kHome / ".config/JetBrains", "/x/config/JetBrains"},
      {"Library/Application Support/fnm/node-versions", kHome / ".local/share/fnm/node-versions",
       "/x/data/fnm/node-versions"},
      {"Library/pnpm/store", kHome / ".local/share/pnpm/store", "/x/data/pnpm/store"},
      {"Library/Keychains", kHome / ".local/share/keyrings", "/x/data/keyrings"},
      {"Library/Application Support/Quorvel", kHome / ".local/share/quorvel", "/x/data/quorvel"},
      {"Library/Logs/Quorvel", kHome / ".local/share/quorvel", "/x/data/quorvel"},
  };
  // Every base gets a folder of its own, so a row that follows the wrong variable shows up as a
  // wrong path. The cache and state values are set although no row should ever lead to them.
  const Env all = variables({{"XDG_CACHE_HOME", "/x/cache"},
                             {"XDG_CONFIG_HOME", "/x/config"},
                             {"XDG_DATA_HOME", "/x/data"},
                             {"XDG_STATE_HOME", "/x/state"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mac));
    EXPECT_EQ(locate(Bases::of(kHome, variables({})), c.mac), c.by_default);
    EXPECT_EQ(locate(Bases::of(kHome, all), c.mac), c.set);
  }
}

// Places the tools have only on macOS find nothing; places outside "Library" stay as named;
// rows match whole components.
TEST(PlacesLinux, PatternsOfPlacesWithoutAndOutsideTheTable) {
  struct Case {
    std::string_view mac;
    std::optional<std::string> expected;
  };
  // Three outcomes are told apart: a row that matches gives a pattern with its base in braces, a
  // "Library" place without a row gives nullopt, and anything else comes back unchanged, the empty
  // string included. "Library/Caches" has a place of its own in the first test, yet that does not
  // carry over to unlisted names below it such as CocoaPods.
  const Case cases[] = {
      {"Library/Caches/CocoaPods", std::nullopt},
      {"Library/Caches/org.swift.swiftpm", std::nullopt},
      {"Library/Developer/Xcode/DerivedData", std::nullopt},
      {"Library/Logs/JetBrains", std::nullopt},
      {"Library/Application Support", std::nullopt},
      {"Library", std::nullopt},
      {"Library/Caches/pipx", std::nullopt},         // not pip's
      {"Library/Caches/pip/http", "{cache}/pip/http"},
      {"Library/Caches/pip/", "{cache}/pip"},
      {".npm/_cacache", ".npm/_cacache"},
      {".cache/uv", ".cache/uv"},
      {"LibraryX/Caches/pip", "LibraryX/Caches/pip"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mac));
    // No bases are passed here, so "{cache}" stays in the result as a name to be filled in later.
    EXPECT_EQ(pattern(c.mac), c.expected);
  }
  // Where pattern has nothing to give, folder still returns a path: the whole macOS name below
  // ".quorvel-not-here" in the home.
  EXPECT_EQ(folder(Bases::of(kHome, variables({})), "Library/Caches/CocoaPods"),
            kHome / ".quorvel-not-here/Library/Caches/CocoaPods");
}

TEST(PlacesLinux, ResolveReadsOnlyWholeBaseNames) {
  // Only the state variable is set, so "/s" in a result can come from nowhere but "{state}".
  const Bases bases = Bases::of(kHome, variables({{"XDG_STATE_HOME", "/s"}}));
  EXPECT_EQ(resolve(bases, "{state}/quorvel"), "/s/quorvel");
  EXPECT_EQ(resolve(bases, "{state}"), "/s");
  // The name in braces has to match in full. "{statex}" is no base, so it is taken as an ordinary
  // folder name below the home.
  EXPECT_EQ(resolve(bases, "{statex}/a"), kHome / "{statex}/a");
  EXPECT_EQ(resolve(bases, "/opt/x"), "/opt/x");
  // An empty pattern means the home itself, without a trailing slash, which would make the paths
  // unequal.
  EXPECT_EQ(resolve(bases, ""), kHome);
}

// The process's variables apply to its own home only: a copy of someone's home keeps the
// defaults below it, whatever this user set.
TEST(PlacesLinux, ProcessVariablesApplyToTheOwnHomeOnly) {
  testkit::TempDir tmp("places");
  const fs::path home = tmp.dir("home");
  const fs::path other = tmp.dir("other");
  // HOME is pointed at the first folder to make it the process's own home. The second folder then
  // plays the copy, although both exist side by side.
  ScopedEnv set_home("HOME", home.c_str());
  ScopedEnv cache("XDG_CACHE_HOME", "/elsewhere/cache");
  // Called without an Env, so the variables are those of the process, set just above.
  EXPECT_EQ(Bases::of(home).cache, "/elsewhere/cache");
  EXPECT_EQ(Bases::of(other).cache, other / ".cache");
}

TEST(PlacesLinux, DataFolderFollowsTheDataVariable) {
  testkit::TempDir tmp("places");
  const fs::path home = tmp.dir("home");
  ScopedEnv set_home("HOME", home.c_str());
  {
    // Each block has its own value for the variable, covering unset, absolute and relative in
    // turn. The relative one must give the same folder as the unset one.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(data_folder(), home / ".local/share/quorvel");
    EXPECT_EQ(log_folder(home), home / ".local/share/quorvel");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(data_folder(), fs::path("/srv/data/quorvel"));
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(data_folder(), home / ".local/share/quorvel");
  }
  // Hides the valid HOME set at the top of the test. A relative home counts as none, so there is
  // no folder to build the default on and the result is empty rather than a path below the current
  // folder.
  ScopedEnv no_home("HOME", "relative");
  EXPECT_EQ(data_folder(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::core::places
