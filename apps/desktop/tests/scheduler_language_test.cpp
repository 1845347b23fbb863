// The notification language: the system's list of preferred languages from a stand-in
// `defaults`, the environment's locale when it gives none, and the settings' choice.
#include <gtest/gtest.h>

#include <map>

#include "quorvel/desktop/scheduler.h"
#include "testkit.h"

namespace quorvel::desktop::background {
namespace scheduler_language_test {
namespace {

// A parenthesised list of quoted tags in order of preference, so the expected answer is the first,
// pt-br, not en.
constexpr const char* kBrazilFirst = "(\n    \"pt-BR\",\n    \"en-US\"\n)\n";

class SchedulerLanguage : public ::testing::Test {
 protected:
  // Seams with the stand-in as `defaults` and `env` as the whole environment.
  LanguageSeams seams(std::map<std::string, std::string> env = {}) const {
    LanguageSeams s;
    s.defaults = programs_.program("defaults");
    // The closure owns its copy of the map, so it stays valid after this call returns. A variable
    // that is absent gives nullopt, while one set to nothing gives an empty string.
    s.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
      auto at = env.find(std::string(name));
      if (at == env.end()) return std::nullopt;
      return at->second;
    };
    return s;
  }

  testkit::StandinFolder programs_{{"defaults"}};
};

TEST_F(SchedulerLanguage, FromTheListOfPreferredLanguages) {
  struct Case {
    const char* what;
    std::optional<std::string> printed;  // none: the stand-in's own echo of its arguments
    std::string exit;
    std::string expected;
  };
  // With no environment behind the list, a list without a supported tag ends at "en": sw, am and
  // the one-letter x all fail to match. The exit code doesn't matter: the list printed with exit 1
  // still gives "de".
  const std::vector<Case> cases = {
      {"Brazilian Portuguese first, English second", kBrazilFirst, "0", "pt-br"},
      {"only unsupported tags", "(\n    \"sw-KE\",\n    \"am-ET\",\n    \"x\"\n)\n", "0", "en"},
      {"prints nothing", "", "0", "en"},
      {"fails but printed a list", "(\n    \"de-DE\"\n)\n", "1", "de"},
      {"traditional Chinese", "(\"zh-Hant-TW\", \"en\")", "0", "zh-hant"},
      {"its own arguments: read -g AppleLanguages", std::nullopt, "0", "en"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv out("STANDIN_STDOUT", c.printed);
    testkit::ScopedEnv code("STANDIN_EXIT", c.exit.c_str());
    EXPECT_EQ(macos_language(seams()), c.expected) << c.what;
  }
}

TEST_F(SchedulerLanguage, TheEnvironmentWhenTheSystemListGivesNone) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and a value that names no supported language
  // passes the turn on. In "sw:ja_JP" sw is skipped and ja wins over LANG's de; with LANGUAGE
  // empty and LC_ALL "C", LC_MESSAGES gives ko.
  const std::vector<Case> cases = {
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "pt_BR.UTF-8"}}, "pt-br"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
      {{{"LANG", "sw_KE.UTF-8"}}, "en"},
      {{{"LANG", "fr_FR@euro"}}, "fr"},
      {{{"LANGUAGE", "sw:ja_JP"}, {"LANG", "de_DE.UTF-8"}}, "ja"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "ko"},
      {{{"LC_ALL", "it_IT.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "it"},
      {{}, "en"},
  };
  LanguageSeams missing;
  // No program exists at this path, so the system list can't give anything and the environment has
  // to decide.
  missing.defaults = programs_.path() / "not-there";
  for (const auto& c : cases) {
    auto s = seams(c.env);
    s.defaults = missing.defaults;
    std::string shown;
    // These cases have no names, so a failure is labelled with the variables it used.
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(macos_language(s), c.expected) << shown;
  }
  // The system's list decides before the environment.
  testkit::ScopedEnv out("STANDIN_STDOUT", kBrazilFirst);
  EXPECT_EQ(macos_language(seams({{"LANG", "de_DE.UTF-8"}})), "pt-br");
}

TEST_F(SchedulerLanguage, SettingsChooseUnlessSystem) {
  testkit::ScopedEnv out("STANDIN_STDOUT", kBrazilFirst);
  Settings s;
  s.language = "system";
  EXPECT_EQ(ui_language(s, seams()), "pt-br");
  s.language = "ja";
  // The list still puts pt-BR first here, so "ja" shows that an explicit choice wins over the
  // system.
  EXPECT_EQ(ui_language(s, seams()), "ja");
  s.language = "System";  // only the exact word asks the system
  EXPECT_EQ(ui_language(s, seams()), "System");
}

TEST(SchedulerLanguageText, RunsOfLetters) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"(\"en-GB\")", "en"},
      {"e, \"fr_CA\"", "fr"},  // a one-letter run is skipped
      {"\xff\xfe ja-JP", "ja"},
      {"UTF-8 nl", "nl"},
      {"", std::nullopt},
      {"--", std::nullopt},
  };
  // "UTF" is passed over to reach nl, and bytes that aren't valid UTF-8 don't stop the search.
  // Text with no language gives nullopt rather than "en".
  for (const auto& [text, code] : cases) EXPECT_EQ(language_in(text), code) << text;
}

}  // namespace
}  // namespace scheduler_language_test
}  // namespace quorvel::desktop::background
