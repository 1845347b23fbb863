/*
 * Checks the built web interface as the program carries it, and the gate between its windows and
 * the commands. The files under kDist are the reference: the table from interface_assets() has to
 * list the same paths and unpack through contents() to the same bytes. The page is then read from
 * that table, and the scripts and style sheets it names are looked up there again. The last two
 * tests put a gate over a fake app and a dispatcher and compare the answer given for each command
 * and window. The build has to have written the folder before these tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "quorvel/desktop/dispatch/commands.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {
namespace interface_assets_test {

namespace fs = std::filesystem;

// The folder the build's `npm run build` wrote, the one the table was made from.
const fs::path kDist = QUORVEL_INTERFACE_DIST;

std::string read_file(const fs::path& file) {
  // Binary mode keeps line endings as they are on Windows; otherwise the comparison with the
  // unpacked bytes would fail there.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> dist_paths() {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // The generic form uses forward slashes on every platform, and with the added leading slash
    // the names have the same shape as the paths in the table.
    if (entry.is_regular_file()) out.insert("/" + entry.path().lexically_relative(kDist).generic_string());
  }
  return out;
}

// Reads the page from the table and not from disk. If it is missing or cannot be unpacked the
// result is empty, and the tests that look for scripts in it then fail.
std::string page() {
  const auto* index = interface_assets().find("/index.html");
  return index ? contents(*index).value_or("") : "";
}

// The addresses the page names in `attribute` of tags matching `tag` ("./assets/x.js" as "/assets/x.js").
std::vector<std::string> named(const std::string& html, const std::string& tag, const std::string& attribute) {
  std::vector<std::string> out;
  // `tag` is itself a piece of regular expression, so a caller can also demand an attribute, as in
  // script[^>]*type="module". The match ends at the first ">", which keeps it within one tag.
  std::regex element("<" + tag + "[^>]*>");
  std::regex value(attribute + "=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element); it != std::sregex_iterator(); ++it) {
    std::smatch found;
    // The match results point into this string, so it has to be a named variable that lives as
    // long as `found`.
    std::string text = it->str();
    // A tag without the attribute, such as an inline script asked for its src, is passed over.
    if (!std::regex_search(text, found, value)) continue;
    std::string address = found[1];
    if (address.rfind("./", 0) == 0) address.erase(0, 1);
    out.push_back(address);
  }
  return out;
}

TEST(InterfaceAssets, EveryBuiltFileIsCarriedCompressedAndGivesBackItsBytes) {
  const auto& table = interface_assets();
  std::set<std::string> carried;
  for (const auto& asset : table.files()) {
    carried.insert(std::string(asset.path));
    EXPECT_TRUE(asset.brotli) << asset.path;
    auto bytes = contents(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    // The leading slash is cut off because joining an absolute path would replace kDist instead of
    // extending it. Comparing inside EXPECT_TRUE makes a failure print the path and not two whole
    // files.
    EXPECT_TRUE(*bytes == read_file(kDist / std::string(asset.path.substr(1)))) << asset.path;
  }
  // The loop only proves that what is carried is right; comparing the two sets also finds a built
  // file that was left out of the table.
  EXPECT_EQ(carried, dist_paths());
  EXPECT_EQ(table.find("/index.html")->content_type, "text/html; charset=utf-8");
}

TEST(InterfaceAssets, ThePageLoadsTheBuiltScriptsAsModulesAndNamesEveryStyleSheet) {
  const auto html = page();
  // The first question's script, then the entry.
  auto scripts = named(html, "script[^>]*type=\"module\"", "src");
  // Has to stop the test on failure, since both entries are read by index next.
  ASSERT_EQ(scripts.size(), 2u) << html;
  EXPECT_TRUE(scripts[0].starts_with("/assets/askFirst-")) << scripts[0];
  EXPECT_TRUE(scripts[1].starts_with("/assets/index-")) << scripts[1];
  for (const auto& name : scripts) {
    const auto* script = interface_assets().find(name);
    ASSERT_NE(script, nullptr) << name;
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  }
  // Asking again without the type condition must give the same list; a further entry would be a
  // script with a src that is not loaded as a module.
  EXPECT_EQ(named(html, "script", "src"), scripts) << "a script that is not a module";

  std::set<std::string> sheets;
  for (const auto& href : named(html, "link[^>]*rel=\"stylesheet\"", "href")) {
    EXPECT_NE(interface_assets().find(href), nullptr) << href;
    sheets.insert(href);
  }
  // The reverse of the check above: a style sheet that is carried but not named by the page would
  // never be applied.
  for (const auto& asset : interface_assets().files()) {
    if (asset.path.ends_with(".css")) {
      EXPECT_EQ(sheets.count(std::string(asset.path)), 1u) << asset.path;
    }
  }
  // The policy blocks inline scripts: a page that needs one would not start.
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
}

TEST(InterfaceAssets, APathOutsideTheTableGetsNothing) {
  // Lookup is by exact path: letter case matters, and dots, doubled slashes and percent signs are
  // not resolved into a path that exists.
  for (auto target : {"/missing.js", "/assets/", "/assets", "/INDEX.HTML", "/../index.html", "/./index.html",
                      "//index.html", "index.html", "/index.html/", "/index.html%00", "/dist/index.html"}) {
    EXPECT_EQ(interface_assets().find(target), nullptr) << target;
  }
  // A query is ignored in the lookup, and "/" is answered as well, so windows can open the page
  // with different parameters.
  EXPECT_NE(interface_assets().find("/index.html?view=menubar"), nullptr);
  EXPECT_NE(interface_assets().find("/"), nullptr);
}

TEST(InterfaceAssets, ADamagedOrMisSizedStreamGivesNothing) {
  const auto* index = interface_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string packed(index->content);

  struct Case {
    const char* what;
    std::string content;
    std::size_t size;
  };
  std::string flipped = packed;
  // Exclusive or with a value other than zero changes the byte whatever it was before.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  // The stated size is checked in both directions: an intact stream fails when it unpacks to one
  // byte more or one byte less than the size says.
  const Case cases[] = {
      {"cut short", packed.substr(0, packed.size() / 2), index->size},
      {"a byte changed", flipped, index->size},
      {"longer than said", packed, index->size - 1},
      {"shorter than said", packed, index->size + 1},
      {"empty", "", index->size},
  };
  for (const auto& c : cases) {
    Asset damaged{index->path, index->content_type, c.content, true, c.size};
    auto bytes = contents(damaged);
    // A flipped byte can still decode; then it must not give the page's bytes back unnoticed.
    if (bytes) {
      EXPECT_NE(*bytes, page()) << c.what;
    }
    if (std::string_view(c.what) != "a byte changed") {
      EXPECT_FALSE(bytes.has_value()) << c.what;
    }
  }
  // Content not marked as compressed is handed back as it is, and its size field is not compared:
  // 0 is stated here for five bytes.
  EXPECT_EQ(contents(Asset{"/x", "text/plain", "plain", false, 0}), "plain");
}

TEST(InterfaceAssets, TheProgramServesTheBuiltInterfaceUnderThePolicyByteForByte) {
  auto config = app_config();
  // Compares addresses, so the program has to serve the very table tested above and not a copy.
  EXPECT_EQ(config.assets, &interface_assets());
  constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  static_assert(kPolicy.size() == 74);
  EXPECT_EQ(config.content_security_policy, kPolicy);
  EXPECT_EQ(kContentSecurityPolicy, kPolicy);
}

// Each own command called from "main", "menubar" and a window of any other label: a granted
// call passes the gate and reaches the dispatcher (which has no bodies here, so it answers "not
// found"); a refused one never reaches it.
TEST(InterfaceAssets, EveryOwnCommandIsGrantedToExactlyTheWindowsThatCallIt) {
  // The commands the menu bar window may call. scan_state belongs to it alone, which is why "main"
  // is granted every command except that one.
  const std::set<std::string_view> panel = {"get_settings", "last_report", "panel_action", "scan_state",
                                            "system_language"};
  auto config = app_config();
  FakeApp app(config);
  dispatch::Dispatcher dispatcher(app);
  Gate gate(config, dispatcher);
  // A new command changes this count and so leads here, where its windows have to be decided.
  ASSERT_EQ(dispatch::commands().size(), 44u);
  for (const auto& command : dispatch::commands()) {
    // Labels are compared exactly: "Main" and the empty label get nothing, like a window nobody
    // knows.
    const std::pair<std::string_view, bool> expected[] = {
        {"main", command.name != "scan_state"},
        {"menubar", panel.count(command.name) > 0},
        {"other", false},
        {"", false},
        {"Main", false},
    };
    for (const auto& [label, granted] : expected) {
      std::optional<Reply> got;
      gate.invoke(label, command.name, "{}", Resolver([&](Reply r) { got = std::move(r); }));
      // The reply has to have arrived by the time invoke() returns; nothing here waits for it.
      ASSERT_TRUE(got.has_value()) << command.name << " from " << label;
      EXPECT_EQ(got->text(), granted ? not_found(command.name) : not_allowed(command.name, label))
          << command.name << " from " << label;
    }
  }
}

// A name no command has used to be refused as "not allowed for window `main`", which sent the
// reader looking for a missing grant: whichever window calls it, it is unknown.
TEST(InterfaceAssets, AnUnknownNameIsAnsweredAsUnknownFromEveryWindow) {
  auto config = app_config();
  FakeApp app(config);
  dispatch::Dispatcher dispatcher(app);
  Gate gate(config, dispatcher);
  // Near misses of real names: a letter short, another case, a trailing space, a hyphen for an
  // underscore. None of them may be matched loosely.
  for (std::string_view name : {"", "get_setting", "Get_settings", "get_settings ", "start_dragging", "scan-state"}) {
    for (std::string_view label : {"main", "menubar", "other"}) {
      std::optional<Reply> got;
      gate.invoke(label, name, "{}", Resolver([&](Reply r) { got = std::move(r); }));
      ASSERT_TRUE(got.has_value()) << name << " from " << label;
      EXPECT_FALSE(got->ok());
      // Even "other", which is granted no command, gets this text, so the name has to be looked up
      // before the window's grants.
      EXPECT_EQ(got->text(), "unknown command `" + std::string(name) + "`") << label;
    }
  }
}

}  // namespace interface_assets_test
}  // namespace quorvel::desktop::shell
