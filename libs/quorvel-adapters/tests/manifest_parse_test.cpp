/*
 * Pins how a TOML manifest is read, checked and refused, and what the built-in manifests hold. One
 * valid text serves as the base: a helper swaps a single piece of it, the result goes through
 * Manifest::parse, and the error text is compared with the expected one. Reader refusals about
 * shape and types are matched by their beginning, the later checks on values by their whole text.
 * The remaining tests call the path helpers directly, pin the built-in list by position, and
 * expect a broken built-in text to end the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel/adapters/manifest.h"

using namespace quorvel;
using namespace quorvel::adapters;
using manifest::Manifest;

namespace manifest_parse_test {

// A valid manifest with every table; cases below change one line of it.
const std::string kFull = R"(
id = "tool_1"
name = "Tool One"
protect = ["~/.tool/auth.json"]

[detect]
paths = ["~/.tool", "~/Library/Application Support/Tool"]

[version]
json = { path = "~/.tool/package.json", pointer = "/version" }
dir_prefix = { parent = "~/.vscode/extensions", prefix = "pub.tool-" }
app = "/Applications/Tool.app"

[[stores]]
path = "~/.tool/sessions"
category = "transcripts"
label = "Sessions"

[worktrees]
roots = ["~/.tool/worktrees"]

[format]
glob = "~/.tool/sessions/*"
json_has = ["id"]

[compat]
check = "sessions carry id"
verified_on = "2026-01-01"

[installed]
apps = ["Tool.app"]
commands = ["tool"]
extensions = ["pub.tool"]

[leftovers]
paths = ["~/Library/Caches/com.tool"]
)";

// Changes the first match only, so `from` must be long enough to hit the intended line: `paths =
// [` alone would find the one in [detect] even when [leftovers] is meant.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text = kFull;
  // EXPECT records a failure but lets the function go on, so a stale search text is reported by
  // name and the unchanged manifest is returned. Without the guard on the next step, replace would
  // throw std::out_of_range on npos.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A manifest that parses gives the marker "(parsed)", which matches none of the expected errors,
// so a case that is wrongly accepted fails with a readable difference.
std::string parse_error(const std::string& text) {
  auto r = Manifest::parse(text);
  return r ? std::string("(parsed)") : r.error();
}

}  // namespace
using namespace manifest_parse_test;

// ASSERT stops the test where a later line would otherwise read through an empty result, an empty
// version or a missing store.
TEST(ManifestParse, ReadsEveryTable) {
  auto r = Manifest::parse(kFull);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "tool_1");
  // The agent is built from the display name, not from the id: "Tool One", where the id is
  // "tool_1".
  EXPECT_EQ(r->agent(), core::AgentKind::other("Tool One"));
  ASSERT_TRUE(r->version);
  EXPECT_EQ(r->version->json->pointer, "/version");
  EXPECT_EQ(r->version->dir_prefix->prefix, "pub.tool-");
  EXPECT_EQ(r->version->app, "/Applications/Tool.app");
  ASSERT_EQ(r->stores.size(), 1u);
  EXPECT_EQ(r->stores[0].category, StoreCategory::transcripts);
  EXPECT_EQ(r->format->json_has, std::vector<std::string>{"id"});
  EXPECT_EQ(r->installed->extensions, std::vector<std::string>{"pub.tool"});
  EXPECT_EQ(r->compat->verified_on, "2026-01-01");
}

// Three keys are enough. Absent lists come back empty and absent tables come back as empty
// optionals, which is how a caller tells "not given" from "given but empty".
TEST(ManifestParse, TheSmallestManifestTakesDefaults) {
  auto r = Manifest::parse("id = 'a'\nname = 'A'\ndetect.paths = ['~/.a']\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->protect.empty());
  EXPECT_TRUE(r->stores.empty());
  EXPECT_FALSE(r->version || r->worktrees || r->format || r->compat || r->installed || r->leftovers);

  // Uses read rather than parse because an [installed] table without entries passes the reader but
  // is refused by the later checks with "installed names nothing to look for". Both headers are
  // present here, so the optionals are set and hold default values.
  auto read = manifest::read("id='a'\nname='A'\ndetect.paths=['~/.a']\nformat.glob='~/.a/*'\n[installed]\n[leftovers]\n");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->format->json_has.empty());
  EXPECT_EQ(read->installed, manifest::Installed{});
  EXPECT_TRUE(read->leftovers->paths.empty());
  // An empty [version] header still yields a set optional. Its value equals a default
  // VersionSource, so none of the sources is required by the reader.
  auto version = manifest::read("id='a'\nname='A'\ndetect.paths=['~/.a']\n[version]\n");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->version, manifest::VersionSource{});
}

// The reader's refusals: category and key named, in our own words.
TEST(ManifestParse, TheReaderRefusesWhatTheRecordsDoNotAllow) {
  struct Case {
    std::string text;
    const char* starts;
  };
  // Each row edits the full manifest once, and the kind of edit picks the refusal: an added key is
  // unknown, a removed line is missing from its struct, a changed value has the wrong type. Where
  // `detect = 'x'` is put before an `[other]` header, the type of detect is reported although
  // `other` is no known table either. An unquoted 2026-01-01 is a TOML date and not a string, and
  // a repeated id is already refused as TOML syntax.
  const Case cases[] = {
      {replaced("id = \"tool_1\"", "id = \"tool_1\"\ncolour = \"red\""),
       "unknown field `colour`, expected one of `id`, `name`, `detect`, `protect`, `version`, `stores`, `worktrees`, "
       "`format`, `compat`, `installed`, `leftovers`"},
      {replaced("label = \"Sessions\"", "label = \"Sessions\"\nsize = 1"),
       "unknown field `size`, expected one of `path`, `category`, `label`"},
      {replaced("paths = [\"~/.tool\", \"~/Library/Application Support/Tool\"]", "path = \"~/.tool\""),
       "unknown field `path`, expected one of `paths`"},
      {replaced("paths = [\"~/.tool\", \"~/Library/Application Support/Tool\"]", ""), "missing field `paths` in Detect"},
      {replaced("roots = [\"~/.tool/worktrees\"]", ""), "missing field `roots` in Worktrees"},
      {replaced("label = \"Sessions\"", ""), "missing field `label` in Store"},
      {replaced("category = \"transcripts\"", "category = \"chats\""),
       "unknown variant `chats`, expected one of `transcripts`, `scratch`, `worktrees`, `plugin_cache`, `cache`, "
       "`logs`, `database`, `binaries`, `snapshots`, `app_data`, `legacy`, `trash`, `unknown`"},
      {replaced("[[stores]]", "[stores]"), "invalid type: map, expected a sequence for `stores`"},
      {replaced("protect = [\"~/.tool/auth.json\"]", "protect = \"~/.tool/auth.json\""),
       "invalid type: string \"~/.tool/auth.json\", expected a sequence of strings for `protect`"},
      {replaced("json_has = [\"id\"]", "json_has = \"id\""), "invalid type: string \"id\", expected a sequence"},
      {replaced("prefix = \"pub.tool-\"", "prefixes = \"pub.tool-\""), "unknown field `prefixes`"},
      {replaced(", prefix = \"pub.tool-\"", ""), "missing field `prefix` in DirPrefix"},
      {replaced(", pointer = \"/version\"", ""), "missing field `pointer` in JsonVersion"},
      {replaced("glob = \"~/.tool/sessions/*\"", ""), "missing field `glob` in Format"},
      {replaced("verified_on = \"2026-01-01\"", "verified_on = 2026-01-01"),
       "invalid type: date `2026-01-01`, expected a string for `verified_on`"},
      {replaced("verified_on = \"2026-01-01\"", "verified_on = \"2026-01-01\"\nnote = \"x\""), "unknown field `note`"},
      {replaced("name = \"Tool One\"", ""), "missing field `name` in Manifest"},
      {replaced("[detect]", "detect = 'x'\n[other]"), "invalid type: string \"x\", expected struct Detect"},
      {replaced("id = \"tool_1\"", "id = 7"), "invalid type: integer `7`, expected a string for `id`"},
      {replaced("id = \"tool_1\"", "id = \"tool_1\"\nid = \"again\""), "TOML syntax error"},
  };
  // Every row runs even after one fails, and the message prints both texts because starts_with
  // alone would show just true or false.
  for (const auto& c : cases) {
    const auto error = parse_error(c.text);
    EXPECT_TRUE(error.starts_with(c.starts)) << "expected: " << c.starts << "\ngot: " << error;
  }
}

// One bad manifest per row, each check with its exact text.
TEST(ManifestParse, ChecksInOrderWithTheirTexts) {
  // Here `error` is the complete message, so rewording a check means changing its rows too.
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string needs = "a manifest needs an id (a-z, 0-9, _) and a name";
  const Case cases[] = {
      {replaced("id = \"tool_1\"", "id = \"Tool_1\""), needs},
      {replaced("id = \"tool_1\"", "id = \"\""), needs},
      {replaced("id = \"tool_1\"", "id = \"tool-1\""), needs},
      {replaced("name = \"Tool One\"", "name = \" \\t\\u00a0\""), needs},
      {replaced("paths = [\"~/.tool\", \"~/Library/Application Support/Tool\"]", "paths = []"), "detect.paths is empty"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/.to*ol\", \"~/Library"), "\"~/.to*ol\" can't hold a wildcard"},
      {replaced("\"~/.tool\", \"~/Library", "\"/Users/me/.tool\", \"~/Library"), "\"/Users/me/.tool\" must start with ~/"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/.tool/../x\", \"~/Library"), "\"~/.tool/../x\" is not a plain path"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/\", \"~/Library"), "\"~/\" is not a plain path"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/.tool//x\", \"~/Library"), "\"~/.tool//x\" is not a plain path"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/Library/Caches/\", \"~/Library"),
       "\"~/Library/Caches/\" is a folder many tools share"},
      {replaced("\"~/.tool\", \"~/Library", "\"~/library/caches\", \"~/Library"),
       "\"~/library/caches\" is a folder many tools share"},
      {replaced("[\"~/.tool/auth.json\"]", "[\"~/.other/auth.json\"]"),
       "\"~/.other/auth.json\" is unrelated to the agent's own folders"},
      {replaced("[\"~/.tool/auth.json\"]", "[\"~/Library/Caches\"]"), "\"~/Library/Caches\" is a folder many tools share"},
      {replaced("path = \"~/.tool/sessions\"", "path = \"~/.toolbox/sessions\""),
       "\"~/.toolbox/sessions\" is outside the agent's own folders"},
      {replaced("roots = [\"~/.tool/worktrees\"]", "roots = [\"~/Library/Application Support/Toolkit/w\"]"),
       "\"~/Library/Application Support/Toolkit/w\" is outside the agent's own folders"},
      {replaced("roots = [\"~/.tool/worktrees\"]", "roots = [\"~/.tool/*\"]"), "\"~/.tool/*\" can't hold a wildcard"},
      {replaced("glob = \"~/.tool/sessions/*\"", "glob = \"~/.tool/*/..\""), "\"~/.tool/x/..\" is not a plain path"},
      {replaced("glob = \"~/.tool/sessions/*\"", "glob = \"~/Documents\""), "\"~/Documents\" is a folder many tools share"},
      {replaced("glob = \"~/.tool/sessions/*\"", "glob = \"~/.tool/../*\""), "\"~/.tool/../x\" is not a plain path"},
      {replaced("glob = \"~/.tool/sessions/*\"", "glob = \"/tmp/*\""), "\"/tmp/x\" must start with ~/"},
      {replaced("[installed]\napps = [\"Tool.app\"]\ncommands = [\"tool\"]\nextensions = [\"pub.tool\"]", ""),
       "leftovers need installed: what shows the agent is here"},
      {replaced("apps = [\"Tool.app\"]\ncommands = [\"tool\"]\nextensions = [\"pub.tool\"]", ""),
       "installed names nothing to look for"},
      {replaced("apps = [\"Tool.app\"]", "apps = [\"Tool\"]"), "installed: names only, apps ending in .app"},
      {replaced("apps = [\"Tool.app\"]", "apps = [\"../Tool.app\"]"), "installed: names only, apps ending in .app"},
      {replaced("commands = [\"tool\"]", "commands = [\"bin/tool\"]"), "installed: names only, apps ending in .app"},
      {replaced("extensions = [\"pub.tool\"]", "extensions = [\"\"]"), "installed: names only, apps ending in .app"},
      {replaced("paths = [\"~/Library/Caches/com.tool\"]", "paths = [\"~/Library/Caches\"]"),
       "\"~/Library/Caches\" is a folder many tools share"},
      {replaced("paths = [\"~/Library/Caches/com.tool\"]", "paths = [\"~/Library/Caches/*\"]"),
       "\"~/Library/Caches/*\" can't hold a wildcard"},
      {replaced("path = \"~/.tool/package.json\"", "path = \"/etc/passwd\""), "\"/etc/passwd\" must start with ~/"},
      {replaced("parent = \"~/.vscode/extensions\"", "parent = \"~/../x\""), "version.dir_prefix.parent must be under ~/"},
      {replaced("parent = \"~/.vscode/extensions\"", "parent = \"/opt/x\""), "version.dir_prefix.parent must be under ~/"},
      {replaced("app = \"/Applications/Tool.app\"", "app = \"/Applications/Tool\""), "version.app must be an app in /Applications"},
      {replaced("app = \"/Applications/Tool.app\"", "app = \"/Applications/../Tool.app\""),
       "version.app must be an app in /Applications"},
      {replaced("app = \"/Applications/Tool.app\"", "app = \"/Applications.app\""), "version.app must be an app in /Applications"},
      // Two faults: the first check that fails is the answer.
      {replaced("paths = [\"~/.tool\", \"~/Library/Application Support/Tool\"]", "paths = []\nfoo = 1"),
       "unknown field `foo`, expected one of `paths` at line 8 column 7"},
      {replaced("id = \"tool_1\"", "id = \"T\"\nprotect2 = []").replace(0, 0, ""), "unknown field `protect2`, expected one of `id`, `name`, `detect`, `protect`, `version`, `stores`, `worktrees`, `format`, `compat`, `installed`, `leftovers` at line 3 column 12"},
  };
  // The whole manifest is printed on a mismatch, since two rows may expect the same error and the
  // error alone would not tell them apart.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;

  // Failing checks 3 and 6 at once shows check 3.
  std::string two = replaced("paths = [\"~/.tool\", \"~/Library/Application Support/Tool\"]", "paths = []");
  // Emptying detect.paths also leaves the protected file, the store and the worktree root with no
  // agent folder to lie under, yet the empty list is what gets reported.
  EXPECT_EQ(parse_error(two), "detect.paths is empty");
}

// Maps a "~/" path to one relative to the home folder, or to the reason it is refused. Trailing
// slashes are dropped on success, so "~/.gemini/tmp///" gives ".gemini/tmp", while an error quotes
// the path as it was written.
TEST(ManifestPaths, HomeRelative) {
  const std::pair<const char*, const char*> cases[] = {
      {"~/.gemini/tmp", "ok:.gemini/tmp"},
      {"~/.gemini/tmp///", "ok:.gemini/tmp"},
      {"~/Library/Caches/com.x", "ok:Library/Caches/com.x"},
      {"~/Library/Caches/", "\"~/Library/Caches/\" is a folder many tools share"},
      {"~/LIBRARY/CACHES", "\"~/LIBRARY/CACHES\" is a folder many tools share"},
      {"~/.vscode/extensions", "\"~/.vscode/extensions\" is a folder many tools share"},
      {"~/.local/share", "\"~/.local/share\" is a folder many tools share"},
      {"~/Documents", "\"~/Documents\" is a folder many tools share"},
      {"~/", "\"~/\" is not a plain path"},
      {"~//", "\"~//\" is not a plain path"},
      {"~/./x", "\"~/./x\" is not a plain path"},
      {"~/a/../b", "\"~/a/../b\" is not a plain path"},
      {"~", "\"~\" must start with ~/"},
      {"/Users/me/x", "\"/Users/me/x\" must start with ~/"},
      {"", "\"\" must start with ~/"},
  };
  // The "ok:" mark folds success and failure into one string, so a path that is wrongly accepted
  // can't be mistaken for an error text.
  for (const auto& [path, expected] : cases) {
    auto r = manifest::home_relative(path);
    EXPECT_EQ(r ? "ok:" + r->native() : r.error(), expected) << path;
  }
  // The argument is relative to home and has no "~/", so the empty string is the home folder
  // itself, the broadest of all. The next row shows that letter case is ignored at every level of
  // a deep path.
  EXPECT_TRUE(manifest::is_broad_folder(""));
  EXPECT_TRUE(manifest::is_broad_folder("library/application support/code/user/workspacestorage"));
  // Lying beside a shared folder is not enough to be broad: an app's own folder under Application
  // Support stays usable.
  EXPECT_FALSE(manifest::is_broad_folder("Library/Application Support/Cursor"));
  // The same folders where Linux keeps them.
  EXPECT_TRUE(manifest::is_broad_folder(".config/Code/User/workspaceStorage"));
  // Case is ignored for the Linux spellings as well, although file names there usually differ by
  // case.
  EXPECT_TRUE(manifest::is_broad_folder(".Config/code"));
  EXPECT_FALSE(manifest::is_broad_folder(".config/Cursor"));
}

// The order is part of the contract tested here, because the checks below pick manifests by index:
// all[0] is gemini_cli, all[2] cline, all[6] antigravity. Inserting a manifest anywhere but at the
// end shifts those numbers.
TEST(ManifestBuiltin, EveryBuiltinTextParsesInOrder) {
  const auto all = manifest::builtin();
  std::vector<std::string> ids;
  for (const auto& m : all) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gemini_cli", "aider", "cline", "windsurf", "amp", "kiro", "antigravity",
                                           "roo_code", "continue"}));
  // Must come before the reads through `compat` further down, and it stops the test at the first
  // manifest without one.
  for (const auto& m : all) ASSERT_TRUE(m.compat) << m.id;

  // Counts and labels are pinned on purpose: adding or moving a store, a protected path or a
  // leftover in a built-in text has to be repeated here.
  const auto& antigravity = all[6];
  EXPECT_EQ(antigravity.name, "Antigravity");
  EXPECT_EQ(antigravity.stores.size(), 11u);
  EXPECT_EQ(antigravity.stores[9].category, StoreCategory::legacy);
  EXPECT_EQ(antigravity.stores[10].label, "Agent browser profile (holds sign-ins)");
  EXPECT_EQ(antigravity.compat->passed_on, "2026-11-09");
  EXPECT_EQ(antigravity.leftovers->paths.size(), 8u);
  EXPECT_EQ(antigravity.format->json_has, (std::vector<std::string>{"artifactType", "updatedAt"}));

  EXPECT_EQ(all[0].protect.size(), 11u);
  EXPECT_EQ(all[0].detect.paths.size(), 5u);
  EXPECT_EQ(all[2].version->dir_prefix->prefix, "saoudrizwan.claude-dev-");
  EXPECT_EQ(all[2].leftovers->paths.size(), 4u);
  EXPECT_EQ(all[3].installed->apps, (std::vector<std::string>{"Windsurf.app", "Windsurf - Next.app", "Devin.app"}));
  EXPECT_EQ(all[3].worktrees->roots, std::vector<std::string>{"~/.windsurf/worktrees"});
  EXPECT_EQ(all[5].format->json_has, (std::vector<std::string>{"version", "kind", "data"}));
  EXPECT_EQ(all[7].compat->verified_on, "2026-11-10");
  EXPECT_EQ(all[8].installed->commands, std::vector<std::string>{"cn"});
  // No built-in manifest states a tested version range, so setting either end in one of them fails
  // this line with its id.
  for (const auto& m : all) EXPECT_FALSE(m.compat->tested_min || m.compat->tested_max) << m.id;
}

// Names come without their leading dot. General folders such as local and config are among them,
// next to folders named after one agent.
TEST(ManifestBuiltin, ClaimedDotDirs) {
  const auto claimed = manifest::claimed_dot_dirs();
  std::vector<std::string> unique;
  // Drops repeats but keeps the first occurrence in place, so the comparison fixes the order of
  // first mention and not how often a folder is claimed. Sorting would lose that order.
  for (const auto& c : claimed)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
  EXPECT_EQ(unique, (std::vector<std::string>{"gemini", "aider", "cline", "codeium", "windsurf", "local", "config",
                                              "kiro", "continue"}));
}

// The threadsafe style starts the test program again for the dying statement instead of only
// forking, so threads left running by the process can't upset it.
TEST(ManifestBuiltinDeathTest, ABrokenBuiltinTextStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first text is valid and the second has the upper-case id 'B', so one bad entry is enough
  // to stop the program. The pattern is matched against what the dying process wrote to stderr.
  EXPECT_DEATH(manifest::parse_all({"id='a'\nname='A'\ndetect.paths=['~/.a']\n", "id='B'\nname='B'\ndetect.paths=['~/.b']\n"}),
               "^built-in manifests are valid: a manifest needs an id");
}
