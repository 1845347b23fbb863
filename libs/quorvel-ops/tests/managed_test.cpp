// Organisation policy: the record built from forced values of every kind, and the Linux source
// reading policy files under a temporary system root, where only root's own files count.
#include "quorvel/ops/managed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quorvel/core/path.h"
#include "testkit.h"

namespace quorvel::ops::managed {
namespace managed_test {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

// Points the system root at a temporary tree with the policy folder, and puts it back after.
class PolicyRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files made here belong to whoever runs the tests, so without root none would count, and the
    // chown calls would fail. TearDown still runs after a skip; old_root_ is then empty, which
    // tells it there is no root to put back.
    if (::geteuid() != 0) GTEST_SKIP() << "policy files count only when owned by root";
    old_root_ = core::path::system_root();
    core::path::set_system_root(root_.path());
    ::chmod(root_.path().c_str(), 0755);
    folder_ = root_.dir("etc/quorvel/policies/managed");
    // Sets the mode of managed, policies, quorvel and etc whatever the umask, since a folder
    // others can write voids the files below it. The loop ends on equality with root_.path(), so
    // folder_ has to lie under exactly that path.
    for (auto p = folder_; p != root_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  }
  void TearDown() override {
    // An empty path clears the separate policy root, so a test that set one can't affect the next.
    set_policy_root({});
    if (!old_root_.empty()) core::path::set_system_root(old_root_);
  }

  // The mode is set by chmod after the file is written, because a umask would otherwise strip bits
  // such as the group write in 0664.
  fs::path policy(const std::string& name, std::string_view json, mode_t mode = 0644) {
    auto p = root_.file("etc/quorvel/policies/managed/" + name, json);
    ::chmod(p.c_str(), mode);
    return p;
  }

  TempDir root_;
  fs::path folder_;
  fs::path old_root_;
};

TEST_F(PolicyRoot, NothingForcedGivesEmptyListsAndAbsentPermissions) {
  EXPECT_EQ(Managed::read(), Managed{});
  auto text = to_json_text(Managed::read());
  ASSERT_TRUE(text);
  // null means that the policy says nothing, which must stay apart from a forced false.
  EXPECT_EQ(*text,
            "{\"protected_paths\":[],\"protected_names\":[],\"allow_permanent_delete\":null,"
            "\"allow_command_line_clean\":null,\"allow_agent_requests\":null}");
}

TEST_F(PolicyRoot, ForcedValuesOfEveryKind) {
  ScopedEnv home("HOME", "/Users/ann");
  // Entries are judged one by one, so a bad one does not spoil its list. Among the paths "~/x"
  // becomes "/Users/ann/x" and "~/" becomes "/Users/ann/", while a bare "~" is not expanded and
  // drops out as not absolute. Among the names "a/b" drops out for its slash, but "~" is an
  // ordinary name and stays.
  policy("10-org.json", R"({
    "ProtectedPaths": ["~/x", "~", "relative/dir", "", "/abs/keep", 7, {"a":1}, ["/nested"], "~/"],
    "ProtectedNames": ["node_modules", "", "a/b", "~", 3, ".venv"],
    "AllowPermanentDelete": false,
    "AllowCommandLineClean": true,
    "AllowAgentRequests": 0
  })");
  auto m = Managed::read();
  EXPECT_EQ(m.protected_paths, (std::vector<fs::path>{"/Users/ann/x", "/abs/keep", "/Users/ann/"}));
  EXPECT_EQ(m.protected_names, (std::vector<std::string>{"node_modules", "~", ".venv"}));
  EXPECT_EQ(m.allow_permanent_delete, false);
  EXPECT_EQ(m.allow_command_line_clean, true);
  EXPECT_EQ(m.allow_agent_requests, std::nullopt) << "the number 0 is not a boolean";
  auto text = to_json_text(m);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"protected_paths\":[\"/Users/ann/x\",\"/abs/keep\",\"/Users/ann/\"],"
            "\"protected_names\":[\"node_modules\",\"~\",\".venv\"],\"allow_permanent_delete\":false,"
            "\"allow_command_line_clean\":true,\"allow_agent_requests\":null}");
}

TEST_F(PolicyRoot, ProtectedPathsAsASingleStringGivesNone) {
  // A lone string is not taken as a list of one.
  policy("a.json", R"({"ProtectedPaths": "/abs/keep", "ProtectedNames": "node_modules"})");
  auto m = Managed::read();
  EXPECT_TRUE(m.protected_paths.empty());
  EXPECT_TRUE(m.protected_names.empty());
}

TEST_F(PolicyRoot, LaterFileReplacesAnEarlierKey) {
  // Written in reverse, so the file names decide and not the order of creation. Merging goes key
  // by key: 20-late.json turns AllowPermanentDelete to true, while AllowAgentRequests survives
  // from 10-early.json.
  policy("20-late.json", R"({"AllowPermanentDelete": true})");
  policy("10-early.json", R"({"AllowPermanentDelete": false, "AllowAgentRequests": false})");
  auto m = Managed::read();
  EXPECT_EQ(m.allow_permanent_delete, true);
  EXPECT_EQ(m.allow_agent_requests, false);
}

TEST_F(PolicyRoot, TildeWithoutHomeIsDroppedAsRelative) {
  ScopedEnv home("HOME", nullptr);
  policy("a.json", R"({"ProtectedPaths": ["~/x", "/abs"]})");
  EXPECT_EQ(Managed::read().protected_paths, (std::vector<fs::path>{"/abs"}));
}

// Files and folders others could have written, and things that are not policy files at all.
TEST_F(PolicyRoot, OnlyRootsOwnFilesCount) {
  // Forces a value, so any file below that wrongly counted would make the result differ from an
  // empty Managed.
  const std::string forbid = R"({"AllowPermanentDelete": false})";
  auto other_owner = policy("a.json", forbid);
  // Content and mode are good here, so only the owner can rule the file out.
  ASSERT_EQ(::chown(other_owner.c_str(), 1234, 1234), 0);
  policy("b.json", forbid, 0666);
  policy("c.json", forbid, 0664);
  root_.file("user.json", forbid);
  root_.symlink("etc/quorvel/policies/managed/d.json", root_ / "user.json");
  // Opening this for reading could wait for a writer forever, and the /dev/zero link never reaches
  // an end; that read() returns at all is part of the test.
  ASSERT_EQ(::mkfifo((folder_ / "e.json").c_str(), 0644), 0);
  root_.symlink("etc/quorvel/policies/managed/f.json", "/dev/zero");
  policy(".hidden.json", forbid);
  policy("g.txt", forbid);
  // A repeated key voids the whole file; letting the last one win would give true.
  policy("h.json", R"({"AllowPermanentDelete": false, "AllowPermanentDelete": true})");
  policy("i.json", R"([{"AllowPermanentDelete": false}])");
  policy("j.json", "{not json");
  EXPECT_EQ(Managed::read(), Managed{});

  policy("z.json", R"({"AllowCommandLineClean": false})");
  EXPECT_EQ(Managed::read().allow_command_line_clean, false) << "a good file still counts beside bad ones";
}

TEST_F(PolicyRoot, AFolderOthersCanWriteVoidsEveryFile) {
  policy("a.json", R"({"AllowPermanentDelete": false})");
  // Shows that the file counts at first, so the empty results below come from the changed folder
  // alone.
  ASSERT_EQ(Managed::read().allow_permanent_delete, false);

  ::chmod((root_ / "etc/quorvel").c_str(), 0777);
  // etc/quorvel is two levels above the policy folder. Whoever can write there can replace what
  // lies below, so the parents are checked as well.
  EXPECT_EQ(Managed::read(), Managed{});
  ::chmod((root_ / "etc/quorvel").c_str(), 0755);

  // The mode is back at 0755, which leaves the owner as the only difference.
  ASSERT_EQ(::chown(folder_.c_str(), 1234, 0), 0);
  EXPECT_EQ(Managed::read(), Managed{});
}

TEST_F(PolicyRoot, ALinkedPolicyFolderDoesNotCount) {
  TempDir elsewhere;
  auto real = elsewhere.dir("managed");
  ::chmod(elsewhere.path().c_str(), 0755);
  testkit::write_file(real / "a.json", R"({"AllowPermanentDelete": false})");
  // fs::remove takes only an empty folder, so no policy may be written into folder_ before this.
  fs::remove(folder_);
  fs::create_symlink(real, folder_);
  EXPECT_EQ(Managed::read(), Managed{});
}

// The test host reads its policy from a temporary tree while programs are still looked for on the
// real system.
TEST_F(PolicyRoot, APolicyRootMovesThePolicyAloneAndKeepsItsChecks) {
  policy("a.json", R"({"AllowPermanentDelete": false})");
  // From here only the policy root points at the temporary tree, so a policy that still followed
  // the system root would not find a.json.
  core::path::set_system_root(old_root_);
  set_policy_root(root_.path());
  EXPECT_EQ(policy_root(), root_.path());
  EXPECT_EQ(Managed::read().allow_permanent_delete, false);
  EXPECT_EQ(core::path::under_system_root("/usr/bin/git"), "/usr/bin/git");

  ::chmod((root_ / "etc/quorvel").c_str(), 0777);
  EXPECT_EQ(Managed::read(), Managed{});
  ::chmod((root_ / "etc/quorvel").c_str(), 0755);

  set_policy_root({});
  // The fallback is worked out at each call: it gives the old root here and the temporary one
  // after the next change.
  EXPECT_EQ(policy_root(), old_root_);
  core::path::set_system_root(root_.path());
  EXPECT_EQ(policy_root(), root_.path()) << "without a policy root the system root decides";
}

TEST(ExpandHome, Table) {
  ScopedEnv home("HOME", "/Users/ann");
  EXPECT_EQ(expand_home("~/x/y"), "/Users/ann/x/y");
  // Only a leading "~/" is expanded. "~ann/x" is not looked up as another user's home.
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~ann/x"), "~ann/x");
  EXPECT_EQ(expand_home("/abs"), "/abs");
  EXPECT_EQ(expand_home("rel"), "rel");
  // Undone before `home`, as locals end in reverse order, so the outer one puts back the original
  // HOME last.
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(expand_home("~/x"), "~/x");
}

TEST(PreferenceToJson, KeepsBooleansStringsAndArraysOfThem) {
  using V = PreferenceValue;
  EXPECT_EQ(to_json(V{true}), core::Json(true));
  EXPECT_EQ(to_json(V{std::string("s")}), core::Json("s"));
  EXPECT_EQ(to_json(V{V::Number{0}}), std::nullopt);
  EXPECT_EQ(to_json(V{V::Dictionary{}}), std::nullopt);
  EXPECT_EQ(to_json(V{V::Other{}}), std::nullopt);
  // Inside an array an unsupported element is left out rather than failing the whole: the number 1
  // disappears, and the inner array stays although its only element is dropped.
  PreferenceArray mixed{V{std::string("a")}, V{V::Number{1}}, V{false}, V{PreferenceArray{V{V::Other{}}}}};
  EXPECT_EQ(to_json(V{mixed}), core::Json::parse(R"(["a", false, []])"));
}

// A user's ordinary preference write is a value that is not forced: it changes nothing.
class UserWritten final : public PreferenceSource {
 public:
  bool is_forced(std::string_view) const override { return false; }
  // Offers false for every key, so a read that skipped is_forced would set the allow_ fields to
  // false and differ from Managed{}.
  std::optional<PreferenceValue> value(std::string_view) const override { return PreferenceValue{false}; }
};

TEST(ManagedRead, AValueNotForcedChangesNothing) { EXPECT_EQ(Managed::read(UserWritten{}), Managed{}); }

}  // namespace
}  // namespace quorvel::ops::managed
