/*
 * Checks ProtectionList, which decides whether a path is, lies inside or contains a protected
 * place, and which folder names are kept. The tests fill a list from the built-in rows or with add
 * and add_name, then query it and compare the relation and the row that answered. Places match by
 * path text or by file identity, so several tests move, link, mount or lock real folders in a
 * TempDir. Row order counts, because the first matching row answers.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "loop_mount.h"
#include "quorvel/core/places.h"
#include "quorvel/core/protection.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;
namespace fs = std::filesystem;

namespace protection_test {

// Where a built-in row is stored on this machine: its real location when it exists here, else
// its text (the macOS places don't exist on Linux).
fs::path stored_as(const fs::path& p) {
  std::error_code ec;
  // With an error_code a missing path is reported through ec instead of an exception. Links are
  // resolved too: where /bin is a link to /usr/bin, the expected row is /usr/bin.
  fs::path real = fs::canonical(p, ec);
  return ec ? p : real;
}

// A home row where this platform keeps it; one the platform lacks stays as named.
fs::path here(const fs::path& home, std::string_view location) {
  return places::locate(places::Bases::of(home, {}), location).value_or(home / location);
}

struct Row {
  const char* location;  // absolute, or relative to the home folder
  bool covers_inside;
  const char* reason;
};

// The order is part of what is tested, as rows are compared by index. Ten system places and the
// root come first, then the home folder and the places below it. Other tests count on that: eleven
// rows remain without a usable home, and .ssh is at index 12. A row inserted among the absolute
// ones changes both numbers.
const Row kBuiltin[] = {
    {"/System", true, "system location"},
    {"/Library", true, "system location"},
    {"/Applications", true, "system location"},
    {"/usr", true, "system location"},
    {"/bin", true, "system location"},
    {"/sbin", true, "system location"},
    {"/etc", true, "system location"},
    {"/private/etc", true, "system location"},
    {"/private/var/db", true, "system location"},
    {"/Volumes", true, "system location"},
    {"/", false, "filesystem root"},
    {"", false, "home directory"},
    {".ssh", true, "SSH keys"},
    {".gnupg", true, "GPG keys"},
    {".aws", true, "cloud credentials"},
    {".config/gh", true, "GitHub CLI credentials"},
    {"Library/Keychains", true, "keychains"},
    {"Desktop", false, "user folder"},
    {"Documents", false, "user folder"},
    {"Downloads", false, "user folder"},
    {"Library/Application Support/Code/User/History", true, "earlier versions of your files"},
    {"Library/Application Support/Code - Insiders/User/History", true, "earlier versions of your files"},
    {"Library/Application Support/VSCodium/User/History", true, "earlier versions of your files"},
    {"Library/Application Support/Cursor/User/History", true, "earlier versions of your files"},
    {"Library/Application Support/Windsurf/User/History", true, "earlier versions of your files"},
    {".ivy2/local", true, "packages published on " QUORVEL_THIS_COMPUTER},
    {".m2/settings.xml", true, "Maven credentials"},
    {".m2/settings-security.xml", true, "Maven credentials"},
    {"Library/org.swift.swiftpm", true, "Swift package settings and fingerprints"},
    {".claude.json", true, "agent credentials or settings"},
    {".claude/.credentials.json", true, "agent credentials or settings"},
    {".claude/settings.json", true, "agent credentials or settings"},
    {".codex/auth.json", true, "agent credentials or settings"},
    {".codex/config.toml", true, "agent credentials or settings"},
    {".local/share/opencode/auth.json", true, "agent credentials or settings"},
    {".local/share/opencode/mcp-auth.json", true, "agent credentials or settings"},
    {".cursor/mcp.json", true, "agent credentials or settings"},
};

// The home must be given in the form the list is expected to store. A row that doesn't exist keeps
// the home's spelling in its text, so a home that may be reached through links is passed as its
// canonical path.
void expect_builtin_rows(const ProtectionList& list, const fs::path& home) {
  // The loop indexes both sides with i, so a different size has to stop here. ASSERT_EQ leaves
  // just this helper; the calling test goes on.
  ASSERT_EQ(list.protections().size(), std::size(kBuiltin));
  for (std::size_t i = 0; i < std::size(kBuiltin); ++i) {
    const Row& row = kBuiltin[i];
    const Protection& p = list.protections()[i];
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + row.reason);
    // The first character picks the form: '/' is an absolute place, the terminating zero means the
    // home folder itself, and anything else, such as .ssh, is looked up under the home.
    const fs::path location = row.location[0] == '/' ? fs::path(row.location)
                              : row.location[0] == 0 ? home
                                                     : here(home, row.location);
    EXPECT_EQ(p.path, stored_as(location));
    EXPECT_EQ(p.covers_inside, row.covers_inside);
    EXPECT_EQ(p.reason, row.reason);
    EXPECT_FALSE(p.by_user);
    // An identity is expected exactly when something stands at the stored path. symlink_status
    // doesn't follow a final link, so a link that leads nowhere still counts as present.
    EXPECT_EQ(p.id.has_value(), fs::exists(fs::symlink_status(p.path)));
  }
}

}  // namespace
using namespace protection_test;

TEST(BuiltinProtections, ThirtySevenRowsInOrderForAMacHome) {
  const auto list = ProtectionList::with_builtin_defaults("/Users/me");
  expect_builtin_rows(list, "/Users/me");
  EXPECT_TRUE(list.names().empty());
}

TEST(BuiltinProtections, RealHomeRowsAreCanonicalWithIdentities) {
  quorvel::testkit::TempHome home;
  home.dir(".ssh");
  home.file(".codex/auth.json", "{}");
  const auto list = ProtectionList::with_builtin_defaults(home.home());
  expect_builtin_rows(list, fs::canonical(home.home()));
  // Index 12 is the .ssh row: eleven absolute rows, then the home folder, then .ssh.
  EXPECT_EQ(list.protections()[12].id, fs_identity::identify(home / ".ssh")->id);
}

// A home that isn't absolute can't anchor the rows below it, so they are left out instead of being
// stored as relative paths. The root being last shows that the cut falls just before the home row.
TEST(BuiltinProtections, RelativeOrEmptyHomeLeavesOnlyTheSystemRows) {
  for (const char* home : {"", "me", "./me"}) {
    const auto list = ProtectionList::with_builtin_defaults(home);
    ASSERT_EQ(list.protections().size(), 11u) << home;
    EXPECT_EQ(list.protections().back().reason, "filesystem root");
  }
}

TEST(BuiltinProtections, CheckAgainstAMacHome) {
  const auto list = ProtectionList::with_builtin_defaults("/Users/me");
  // This folder differs by platform, so it is computed. The table below keeps just the pointer
  // from c_str(), so the string has to outlive it.
  const std::string above_keychains = here("/Users/me", "Library/Keychains").parent_path().string();
  struct Case {
    const char* path;
    std::optional<Relation> relation;
    const char* reason = "";
  };
  // For "/" the first row, /System, already answers Contains, so the later root row doesn't get to
  // answer Is. Documents is protected as a place only, so report.txt in it has no match, while
  // .ssh covers its contents. /Users/ME/.SSH shows that letter case is ignored, and the .. in
  // /Users/me/../me is folded before matching. A path that isn't absolute matches nothing.
  const Case cases[] = {
      {"/Users/me", Relation::Is, "home directory"},
      {"/Users/me/", Relation::Is, "home directory"},
      {"/Users", Relation::Contains, "home directory"},
      {"/Users/me/Documents", Relation::Is, "user folder"},
      {"/Users/me/Documents/report.txt", std::nullopt},
      {"/Users/me/project/node_modules", std::nullopt},
      {"/Users/me/.ssh/id_ed25519", Relation::IsInside, "SSH keys"},
      {"/Users/ME/.SSH", Relation::Is, "SSH keys"},
      {"/Users/me/../me/.aws/credentials", Relation::IsInside, "cloud credentials"},
      {"/Volumes/Backup/old", Relation::IsInside, "system location"},
      {"/", Relation::Contains, "system location"},
      {above_keychains.c_str(), Relation::Contains, "keychains"},
      {"/Users/me/.claude", Relation::Contains, "agent credentials or settings"},
      {"/Users/me/.claude/settings.json", Relation::Is, "agent credentials or settings"},
      {"/Users/me/.claude/projects", std::nullopt},
      {"/usr/share", Relation::IsInside, "system location"},
      {"Users/me", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto match = list.check(c.path);
    ASSERT_EQ(match.has_value(), c.relation.has_value());
    if (!match) continue;
    EXPECT_EQ(match->relation, *c.relation);
    EXPECT_EQ(match->protection.reason, c.reason);
  }
}

TEST(Protections, AddStoresCanonicalOrLexicalPathAndTheFlags) {
  TempDir t;
  const auto real = t.dir("real");
  t.symlink("alias", real);
  ProtectionList list;
  ASSERT_TRUE(list.add(t / "alias/.", Covers::inside_too, AddedBy::user, "protected by you"));
  // Nothing exists here, so there is no identity to take and the text alone is tidied: x and ..
  // cancel out and later/y is stored.
  ASSERT_TRUE(list.add(t / "later/./x/../y", Covers::place_only, AddedBy::system, "label"));
  auto relative = list.add("rel/x", Covers::inside_too, AddedBy::user, "protected by you");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "path must be absolute: rel/x");

  ASSERT_EQ(list.protections().size(), 2u);
  const Protection& existing = list.protections()[0];
  EXPECT_EQ(existing.path, fs::canonical(real));
  EXPECT_EQ(existing.id, fs_identity::identify(real)->id);
  EXPECT_TRUE(existing.covers_inside);
  EXPECT_TRUE(existing.by_user);
  EXPECT_EQ(existing.reason, "protected by you");
  const Protection& missing = list.protections()[1];
  EXPECT_EQ(missing.path, t.path() / "later/y");
  EXPECT_FALSE(missing.id.has_value());
  EXPECT_FALSE(missing.covers_inside);
  EXPECT_FALSE(missing.by_user);
}

TEST(Protections, IdentityFollowsAFolderThatWasMoved) {
  TempDir t;
  const auto place = t.dir("place");
  t.file("place/file", "x");
  ProtectionList list;
  ASSERT_TRUE(list.add(place, Covers::inside_too, AddedBy::user, "protected by you"));
  ASSERT_TRUE(list.add(t / "shallow", Covers::place_only, AddedBy::user, "only the place"));
  // Within one file system a rename keeps the folder's identity, so the first row now matches at
  // moved by identity and at place by text.
  fs::rename(place, t / "moved");
  fs::create_directories(t / "shallow/inner");

  struct Case {
    fs::path path;
    std::optional<Relation> relation;
  };
  const Case cases[] = {
      {t / "moved", Relation::Is},
      {t / "moved/file", Relation::IsInside},
      {t / "place/file", Relation::IsInside},  // by its old text: nothing there now
      {t / "shallow/inner", std::nullopt},     // added before it existed; covers only the place
      {t / "shallow", Relation::Is},
  };
  for (const auto& c : cases) {
    const auto match = list.check(c.path);
    ASSERT_EQ(match.has_value(), c.relation.has_value()) << c.path;
    if (match) {
      EXPECT_EQ(match->relation, *c.relation) << c.path;
    }
  }
}

// Links are resolved before a path is judged, so both the link and a path through it reach the row
// on secret.
TEST(Protections, LinkToAProtectedPlaceIsThatPlace) {
  TempDir t;
  const auto secret = t.dir("secret");
  t.file("secret/key", "x");
  t.symlink("shortcut", secret);
  ProtectionList list;
  ASSERT_TRUE(list.add(secret, Covers::inside_too, AddedBy::user, "protected by you"));
  EXPECT_EQ(list.check(t / "shortcut")->relation, Relation::Is);
  EXPECT_EQ(list.check(t / "shortcut/key")->relation, Relation::IsInside);
  EXPECT_EQ(list.check(t.path())->relation, Relation::Contains);
}

// Mounted a second time elsewhere, a protected folder has another path but the same identity.
TEST(Protections, ProtectedFolderMountedElsewhereIsStillThatFolder) {
  TempDir t;
  const auto secret = t.dir("secret");
  t.file("secret/key", "x");
  const auto view = t.dir("view");
  std::string why;
  auto bind = quorvel::testkit::BindMount::make(secret, view, &why);
  if (!bind) GTEST_SKIP() << why;
  ProtectionList list;
  ASSERT_TRUE(list.add(secret, Covers::inside_too, AddedBy::user, "protected by you"));
  ASSERT_TRUE(list.add(t / "elsewhere", Covers::inside_too, AddedBy::user, "other"));
  // Resolving links doesn't turn view into secret. For view/key the match comes from the folder
  // above it, view, which has the identity of secret.
  const std::pair<fs::path, Relation> cases[] = {
      {view, Relation::Is},
      {view / "key", Relation::IsInside},
      {view / "new-key", Relation::IsInside},  // missing: judged by the folder above it
  };
  for (const auto& [p, relation] : cases) {
    const auto match = list.check(p);
    ASSERT_TRUE(match) << p;
    EXPECT_EQ(match->relation, relation) << p;
    EXPECT_EQ(match->protection.reason, "protected by you") << p;
  }
}

// A path that can't be resolved (missing, or under a folder that can't be searched) is still
// judged: by the identities of the folders above it that can be read, else by its text.
TEST(Protections, UnresolvablePathIsJudgedByItsFoldersOrItsText) {
  TempDir t;
  const auto secret = t.dir("secret");
  // This link leads back to the temporary folder, so up/secret is the secret folder under a text
  // that the row doesn't have.
  t.symlink("up", t.path());
  const auto inner = t.dir("locked/inner");
  ProtectionList list;
  ASSERT_TRUE(list.add(secret, Covers::inside_too, AddedBy::user, "protected by you"));
  // This row has to be added before the chmod below, while the folder can still be resolved and
  // its identity read.
  ASSERT_TRUE(list.add(inner, Covers::inside_too, AddedBy::user, "locked place"));

  // Missing, and spelt through a link: its text is under "up", a folder above it is the secret.
  const auto missing = list.check(t / "up/secret/not-yet/key");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->relation, Relation::IsInside);
  EXPECT_EQ(missing->protection.reason, "protected by you");

  ::chmod((t / "locked").c_str(), 0);
  // Root normally ignores permission bits, so the checks run without that privilege; otherwise the
  // locked folder could be searched. The verdicts are gathered in one string and compared once the
  // mode is restored.
  const std::string seen = quorvel::testkit::run_without_dac_override([&] {
    std::string out;
    for (const fs::path& p : {t / "locked/inner/file", t / "locked/inner", t / "locked"}) {
      const auto match = list.check(p);
      if (!match) out += "none;";
      else
        out += std::string(match->relation == Relation::Is         ? "is "
                           : match->relation == Relation::IsInside ? "inside "
                                                                    : "contains ") +
               match->protection.reason + ";";
    }
    return out;
  });
  ::chmod((t / "locked").c_str(), 0700);
  // With mode 0 nothing below locked can be looked up, so the first two answers rest on the text
  // of the row, locked/inner.
  EXPECT_EQ(seen, "inside locked place;is locked place;contains locked place;");
}

// The built-in .ssh row stands before the user's row for the same folder, so its reason is
// reported. For work/a no built-in row matches, as the home row covers only the folder itself, and
// the later user row answers.
TEST(Protections, FirstRowInListOrderWins) {
  auto list = ProtectionList::with_builtin_defaults("/Users/me");
  ASSERT_TRUE(list.add("/Users/me/.ssh", Covers::inside_too, AddedBy::user, "protected by you"));
  ASSERT_TRUE(list.add("/Users/me/work", Covers::inside_too, AddedBy::user, "protected by you"));
  EXPECT_EQ(list.check("/Users/me/.ssh/config")->protection.reason, "SSH keys");
  const auto work = list.check("/Users/me/work/a");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->protection.reason, "protected by you");
  EXPECT_TRUE(work->protection.by_user);
}

// A repeated name is accepted but not stored again, and the first spelling and label stay, so five
// calls leave four names. Trimming also removes Unicode spaces such as the no-break space and the
// em space.
TEST(KeptNames, AddTrimsAndIgnoresAsciiCaseDuplicates) {
  ProtectionList list;
  ASSERT_TRUE(list.add_name("  node_modules\t", "kept by you"));
  ASSERT_TRUE(list.add_name("Node_Modules", "other label"));
  ASSERT_TRUE(list.add_name("\u00a0DerivedData\u2003", "kept by you"));
  ASSERT_TRUE(list.add_name("КЭШ", "kept by you"));
  ASSERT_TRUE(list.add_name("кэш", "kept by you"));  // duplicates are found by ASCII case only
  const std::vector<ProtectedName> expected = {
      {"node_modules", "kept by you"},
      {"DerivedData", "kept by you"},
      {"КЭШ", "kept by you"},
      {"кэш", "kept by you"},
  };
  EXPECT_EQ(list.names(), expected);
}

TEST(KeptNames, RefusedNames) {
  // Names are trimmed before they are judged, so " .. " is reported as "..". They are std::string
  // because one holds a zero byte: the length 3 keeps it, where a plain literal would end after a.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a single folder name: \"\""},
      {"   ", "not a single folder name: \"\""},
      {".", "not a single folder name: \".\""},
      {" .. ", "not a single folder name: \"..\""},
      {"a/b", "not a single folder name: \"a/b\""},
      {" /", "not a single folder name: \"/\""},
      {std::string("a\0b", 3), "not a single folder name: \"a\\0b\""},
  };
  ProtectionList list;
  for (const auto& [name, message] : cases) {
    auto r = list.add_name(name, "kept by you");
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().kind(), Error::Kind::not_folder_name);
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(list.names().empty());
}

// The last component is tried first; if it isn't a kept name, the parents are tried from the
// outermost inwards. The inside flag tells a parent match from a match on the path's own name.
TEST(KeptNames, CheckNameFindsOwnNameThenOutermostParent) {
  ProtectionList list;
  ASSERT_TRUE(list.add_name("DerivedData", "kept by you"));
  ASSERT_TRUE(list.add_name("inner", "inner label"));
  ASSERT_TRUE(list.add_name("outer", "outer label"));
  ASSERT_TRUE(list.add_name("ÄRGER", "unicode label"));
  struct Case {
    const char* path;
    const char* name;  // null: none
    bool inside = false;
  };
  // In /outer/inner/file both parents are kept names, and outer answers although inner was added
  // earlier. Whole components are compared, so DerivedDatax doesn't match. The expected name is
  // the one that was added, not the path's spelling: derivedData gives DerivedData.
  const Case cases[] = {
      {"/x/DerivedData", "DerivedData", false},
      {"/x/derivedData/Build/y", "DerivedData", true},
      {"/", nullptr},
      {"/x/DerivedData/..", nullptr},
      {"/x/y", nullptr},
      {"/outer/inner/file", "outer", true},  // outermost parent, whatever the list order
      {"/outer/inner", "inner", false},      // own name first
      {"/a/ärger/b", "ÄRGER", true},         // full Unicode lower case
      {"/a/\xff/DerivedDatax", nullptr},
      {"relative/DERIVEDDATA", "DerivedData", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto match = list.check_name(c.path);
    ASSERT_EQ(match.has_value(), c.name != nullptr);
    if (!match) continue;
    EXPECT_EQ(match->name.name, c.name);
    EXPECT_EQ(match->inside, c.inside);
  }
}

// A name that isn't valid UTF-8 can be added, but it finds no match even when the path holds the
// same byte.
TEST(KeptNames, InvalidUtf8ComponentNeverMatches) {
  ProtectionList list;
  ASSERT_TRUE(list.add_name("\xff", "odd"));
  EXPECT_FALSE(list.check_name("/x/\xff").has_value());
}

// The answer is a pointer, null when no component is a kept name. A hit in the middle of the path
// is enough.
TEST(KeptNames, NamesInARelativePath) {
  ProtectionList list;
  ASSERT_TRUE(list.add_name("node_modules", "kept by you"));
  const std::pair<const char*, bool> cases[] = {
      {"src/node_modules/pkg/index.js", true},
      {"Node_Modules", true},
      {"src/lib", false},
      {"", false},
  };
  for (const auto& [rel, found] : cases) {
    const ProtectedName* name = list.names_in(rel);
    EXPECT_EQ(name != nullptr, found) << rel;
    if (name) {
      EXPECT_EQ(name->name, "node_modules");
    }
  }
}
