// History entries read from crafted rows of a real journal.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/history.h"
#include "quorvel/executor/fsops.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace history_entry_test {

namespace fs = std::filesystem;
using core::OperationKind;
using core::OperationStatus;

// Each test puts a row into a real SQLite journal, reads it back as a HistoryEntry and checks the
// fields. row creates the operation through core::Store and then replaces its texts over a second,
// raw connection, because the store takes parsed JSON and so can't be handed broken text or a key
// named twice. entry_of reads the row afresh at each call. Several tests change files between the
// two steps or call entry_of twice, since in_trash, archived and back_in_place depend on what is
// on disk at the time of reading.
class HistoryEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::Store::open(dir_ / "state.sqlite");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    // The flags don't include creation, so the store has to be opened first to make the file.
    auto raw = core::sqlite::Connection::open(dir_ / "state.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw) << raw.error().message();
    raw_.emplace(std::move(*raw));
  }

  // Journals one operation and then overwrites its stored plan and result with the given texts,
  // byte for byte, as another program (or a damaged file) might have left them.
  std::int64_t row(OperationKind kind, OperationStatus status, const std::string& plan,
                   const std::optional<std::string>& result, std::optional<std::int64_t> batch = {}) {
    auto id = store_->create_operation_in(kind, core::Json::object(), batch);
    EXPECT_TRUE(id) << id.error().message();
    // A new operation is already planned, so the status is set just for the others.
    if (status != OperationStatus::planned) {
      EXPECT_TRUE(store_->set_operation_status(*id, status, core::Json::object()));
    }
    // This comes after the status change, so the empty object passed with the status can't replace
    // the crafted result.
    auto update = raw_->prepare("UPDATE operations SET plan_json = ?1, result_json = ?2 WHERE id = ?3");
    EXPECT_TRUE(update);
    EXPECT_TRUE(update->bind(1, plan));
    EXPECT_TRUE(update->bind(2, result));
    EXPECT_TRUE(update->bind(3, *id));
    EXPECT_TRUE(update->run());
    return *id;
  }

  HistoryEntry entry_of(std::int64_t id) {
    auto record = store_->operation(id);
    // The first test is for the read itself, the second for a row with that id.
    EXPECT_TRUE(record && *record);
    return history_entry(std::move(**record));
  }

  std::string json_of(const HistoryEntry& e) {
    core::JsonWriter w;
    write_json(w, e);
    auto text = std::move(w).finish();
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
  }

  // Declared first and so destroyed last, after both connections to the database inside it have
  // closed.
  testkit::TempDir dir_;
  std::optional<core::Store> store_;
  std::optional<core::sqlite::Connection> raw_;
};

TEST_F(HistoryEntryTest, ACleanupIntoTheTrashWritesAll25KeysInOrder) {
  // The file really exists, which is what makes in_trash true further down.
  const fs::path trashed = dir_.file("Trash/app node_modules", "x");
  auto batch = store_->create_batch();
  ASSERT_TRUE(batch);
  const std::string plan = R"({"target":"/w/app/node_modules","estimated_bytes":4096,)"
                           R"("method":{"kind":"remove_folder","disposal":"trash"},"branch":null})";
  const std::string result = R"({"message":"moved","freed_bytes":4000,"trashed_to":")" + trashed.string() +
                             R"(","touched":false,"recovery_ref":null})";
  const auto id = row(OperationKind::clean_artifact, OperationStatus::succeeded, plan, result, *batch);
  const HistoryEntry e = entry_of(id);
  EXPECT_EQ(e.in_trash, true);
  // The comparison is on the whole text, so it fixes the order of the keys and shows that an
  // absent value is written as null and not left out. Some names change on the way:
  // estimated_bytes in the plan comes out as bytes, and method.disposal as disposal. The id, time
  // and batch vary from run to run, so they are filled in from the row.
  EXPECT_EQ(json_of(e),
            R"({"id":)" + std::to_string(id) + R"(,"kind":"clean_artifact","status":"succeeded",)"
            R"("target":"/w/app/node_modules","message":"moved","freed_bytes":4000,"trashed_to":")" +
                trashed.string() + R"(","at_ms":)" + std::to_string(e.at_ms) + R"(,"batch":)" + std::to_string(*batch) +
                R"(,"bytes":4096,"disposal":"trash","restores":null,"in_trash":true,"empties":null,"touched":false,)"
                R"("space":null,"source":null,"seen":true,"recovery_ref":null,"repository":null,"branch":null,)"
                R"("label":null,"was":null,"archived":null,"back_in_place":null})");

  // The row stays the same and the file goes, so the changed answer below can come from the disk
  // alone.
  fs::remove(trashed);
  EXPECT_EQ(entry_of(id).in_trash, false);  // the Trash was emptied by hand since
}

TEST_F(HistoryEntryTest, EachKeyIsReadByItsType) {
  // One crafted plan and result, with the check to run on the entry read from them.
  struct Case {
    const char* name;
    std::string plan;
    std::optional<std::string> result;
    std::function<void(const HistoryEntry&)> check;
  };
  // The rule throughout is that a value of the wrong type makes its own field null and leaves the
  // others readable. An empty result in a case means the row has none.
  const Case cases[] = {
      {"a null message beside a reason stays null", "{}", R"({"message":null,"reason":"gone"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.message, std::nullopt); }},
      {"a reason stands in only without a message key", "{}", R"({"reason":"gone"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.message, "gone"); }},
      {"was only when interrupted", "{}", R"({"interrupted":true,"was":"running"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.was, OperationStatus::running); }},
      {"was ignored when not interrupted", "{}", R"({"interrupted":false,"was":"running"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.was, std::nullopt); }},
      {"interrupted must be the boolean true", "{}", R"({"interrupted":"true","was":"running"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.was, std::nullopt); }},
      {"an unknown status name", "{}", R"({"interrupted":true,"was":"paused"})",
       [](const HistoryEntry& e) { EXPECT_EQ(e.was, std::nullopt); }},
      {"fractions give null", R"({"estimated_bytes":5.5,"restores":3.0,"empties":2.5})", R"({"freed_bytes":1.0})",
       [](const HistoryEntry& e) {
         // The values 3.0 and 1.0 are whole but written with a fraction, and they are refused just
         // like 5.5.
         EXPECT_EQ(e.bytes, std::nullopt);
         EXPECT_EQ(e.restores, std::nullopt);
         EXPECT_EQ(e.empties, std::nullopt);
         EXPECT_EQ(e.freed_bytes, std::nullopt);
       }},
      {"negative sizes give null, negative ids stay", R"({"estimated_bytes":-1,"restores":-4})",
       R"({"freed_bytes":-7})",
       [](const HistoryEntry& e) {
         // Sizes can't be negative, so -1 and -7 are dropped, while restores is a signed id and
         // keeps -4.
         EXPECT_EQ(e.bytes, std::nullopt);
         EXPECT_EQ(e.freed_bytes, std::nullopt);
         EXPECT_EQ(e.restores, -4);
       }},
      {"texts where numbers belong", R"({"estimated_bytes":"12","restores":"3"})", R"({"freed_bytes":"12"})",
       [](const HistoryEntry& e) {
         // Digits inside a string are not converted: "12" is a text, not the number 12.
         EXPECT_EQ(e.bytes, std::nullopt);
         EXPECT_EQ(e.restores, std::nullopt);
         EXPECT_EQ(e.freed_bytes, std::nullopt);
       }},
      {"an id past the signed range", R"({"restores":9223372036854775808,"empties":9223372036854775807})", {},
       [](const HistoryEntry& e) {
         // The first number is 2^63, one more than a signed 64-bit integer holds, so it gives null
         // and does not wrap to a negative id. The second is 2^63 - 1, the largest that fits.
         EXPECT_EQ(e.restores, std::nullopt);
         EXPECT_EQ(e.empties, 9223372036854775807);
       }},
      {"a plan that is not JSON leaves the plan's keys null", "{not json", R"({"message":"ok","touched":true})",
       [](const HistoryEntry& e) {
         // Plan and result are parsed apart from each other, so a broken plan does not cost the
         // entry its message.
         EXPECT_EQ(e.target, std::nullopt);
         EXPECT_EQ(e.bytes, std::nullopt);
         EXPECT_EQ(e.message, "ok");
         EXPECT_EQ(e.touched, true);
       }},
      {"a plan naming a key twice does not read", R"({"target":"/a","target":"/b"})", {},
       [](const HistoryEntry& e) { EXPECT_EQ(e.target, std::nullopt); }},
      {"a plan that is a list", R"(["/a"])", "7",
       [](const HistoryEntry& e) {
         // Both texts are valid JSON here, but neither is an object, so there are no keys to read.
         EXPECT_EQ(e.target, std::nullopt);
         EXPECT_EQ(e.message, std::nullopt);
       }},
      {"disposal as the one key of an object", R"({"method":{"disposal":{"delete":null}}})", {},
       [](const HistoryEntry& e) { EXPECT_EQ(e.disposal, Disposal::delete_); }},
      {"an unknown disposal", R"({"method":{"disposal":"shred"}})", {},
       [](const HistoryEntry& e) { EXPECT_EQ(e.disposal, std::nullopt); }},
      {"an object of two keys is no disposal", R"({"method":{"disposal":{"trash":null,"delete":null}}})", {},
       [](const HistoryEntry& e) { EXPECT_EQ(e.disposal, std::nullopt); }},
      {"worktree facts", R"({"method":{"kind":"git_worktree_remove","repository":"/r"},"branch":"feat","label":"L"})",
       R"({"recovery_ref":"refs/quorvel/1"})",
       [](const HistoryEntry& e) {
         // The facts come from three places: repository from the plan's method, branch and label
         // from the top of the plan, and recovery_ref from the result.
         EXPECT_EQ(e.repository, fs::path("/r"));
         EXPECT_EQ(e.branch, "feat");
         EXPECT_EQ(e.label, "L");
         EXPECT_EQ(e.recovery_ref, "refs/quorvel/1");
         EXPECT_EQ(e.disposal, std::nullopt);
         EXPECT_EQ(e.in_trash, std::nullopt);  // nothing went to the Trash
         EXPECT_EQ(e.archived, std::nullopt);  // not an archive row
       }},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them fail at the same few lines.
    SCOPED_TRACE(c.name);
    c.check(entry_of(row(OperationKind::clean_artifact, OperationStatus::succeeded, c.plan, c.result)));
  }
}

// A folder gone from the Trash is back in place only when the folder the plan identified stands at
// its original path again (trash-restore renames it back), not when something else took the name.
TEST_F(HistoryEntryTest, BackInPlaceOnlyForTheFolderItselfAtItsPlace) {
  // Both places are under one temporary directory, so a rename between them keeps the folder's
  // device and inode numbers.
  const fs::path place = dir_ / "w/app/node_modules";
  const fs::path trashed = dir_ / "Trash/files/node_modules";
  struct Case {
    const char* name;
    std::function<void()> after_move;  // what happens once the row says the folder is in the Trash
    bool identity = true;              // the plan recorded the folder's identity
    // The expected answer: true for the same folder at its place, false when it is gone or another
    // stands there, and empty when the question can't be settled or does not arise yet.
    std::optional<bool> back;
  };
  // The first and last cases are both empty for different reasons: in the first the folder is
  // still in the Trash, in the last nothing was recorded to compare the returned folder with.
  const Case cases[] = {
      {"still in the Trash", [] {}, true, std::nullopt},
      {"put back by hand", [&] { fs::rename(trashed, place); }, true, true},
      {"emptied, nothing there", [&] { fs::remove_all(trashed); }, true, false},
      // Made before the entry goes, so it can't take the folder's inode number (that case is below).
      {"emptied, a new folder there", [&] { fs::create_directories(place); fs::remove_all(trashed); }, true, false},
      {"put back, no identity recorded", [&] { fs::rename(trashed, place); }, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave folders behind in either place, and a leftover would make the rename below
    // fail or change the next answer.
    fs::remove_all(dir_ / "w");
    fs::remove_all(dir_ / "Trash");
    fs::create_directories(place);
    fs::create_directories(trashed.parent_path());
    struct stat st {};
    // The identity has to be taken before the move, while the folder still stands at its original
    // path.
    ASSERT_EQ(::stat(place.c_str(), &st), 0);
    const std::string id = R"({"dev":)" + std::to_string(st.st_dev) + R"(,"ino":)" + std::to_string(st.st_ino) + "}";
    // Without an identity the fingerprint key is left out altogether. With device 5 and inode 9 it
    // reads {"id":{"dev":5,"ino":9}}.
    const std::string plan = R"({"target":")" + place.string() + R"(")" +
                             (c.identity ? R"(,"fingerprint":{"id":)" + id + "}" : std::string()) + "}";
    fs::rename(place, trashed);
    // The row is written after the move and before after_move, so the folder put back is older
    // than the row, and a folder made at its place is newer.
    const auto op = row(OperationKind::clean_artifact, OperationStatus::succeeded, plan,
                        R"({"trashed_to":")" + trashed.string() + R"("})");
    c.after_move();
    EXPECT_EQ(entry_of(op).back_in_place, c.back);
  }
}

// The clean-up was journalled before the folder now at its place was born, with the folder's own
// inode number: a newcomer that reused it, not the folder put back.
TEST_F(HistoryEntryTest, ANewcomerWithTheSameInodeNumberIsNotBackInPlace) {
  // This folder is never moved. The result names a Trash path that doesn't exist, so the entry
  // looks like one whose folder has left the Trash.
  const fs::path place = dir_.dir("w/app/node_modules");
  struct stat st {};
  ASSERT_EQ(::stat(place.c_str(), &st), 0);
  const std::string plan = R"({"target":")" + place.string() + R"(","fingerprint":{"id":{"dev":)" +
                           std::to_string(st.st_dev) + R"(,"ino":)" + std::to_string(st.st_ino) + "}}}";
  const auto op = row(OperationKind::clean_artifact, OperationStatus::succeeded, plan,
                      R"({"trashed_to":")" + (dir_ / "Trash/files/gone").string() + R"("})");
  // The numbers match and the folder was made before the row, so it counts as the one put back.
  EXPECT_EQ(entry_of(op).back_in_place, true);
  // Moving the row's creation far into the past makes the same folder younger than its own
  // clean-up, without having to get the file system to reuse an inode number.
  auto age = raw_->prepare("UPDATE operations SET created_at = ?1 WHERE id = ?2");
  ASSERT_TRUE(age);
  EXPECT_TRUE(age->bind(1, std::int64_t{1'000}));
  EXPECT_TRUE(age->bind(2, op));
  EXPECT_TRUE(age->run());
  // Not all file systems record a birth time, so the expected answer depends on whether this one
  // does.
  auto stamp = executor::fsops::entry_stamp(place);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(entry_of(op).back_in_place, stamp->born_ns ? false : true);  // without birth times, inode alone tells
}

TEST_F(HistoryEntryTest, ArchivedOnlyForArchiveRows) {
  const fs::path archive = dir_.file("Trash/sessions.tar.zst", "z");
  // The link leads to the real archive and the folder carries an archive's name, so the table can
  // tell a followed link from a path that merely exists.
  dir_.symlink("Trash/link.tar.zst", archive);
  dir_.dir("Trash/folder.tar.zst");
  auto with_archive = [](const std::string& path) { return R"({"archive":")" + path + R"("})"; };
  struct Case {
    OperationKind kind;
    std::optional<std::string> result;
    std::optional<bool> archived;
  };
  // For an archive row the answer is true when the path leads to a file, through a link too, and
  // false for a folder, a missing path, a value that is not text or no result at all. Rows of
  // other kinds give null even when their result names an existing archive.
  const Case cases[] = {
      {OperationKind::archive_sessions, with_archive(archive.string()), true},
      {OperationKind::archive_sessions, with_archive((dir_ / "Trash/link.tar.zst").string()), true},
      {OperationKind::archive_sessions, with_archive((dir_ / "Trash/folder.tar.zst").string()), false},
      {OperationKind::archive_sessions, with_archive((dir_ / "Trash/gone.tar.zst").string()), false},
      {OperationKind::archive_sessions, R"({"archive":7})", false},
      {OperationKind::archive_sessions, std::nullopt, false},
      {OperationKind::clean_artifact, with_archive(archive.string()), std::nullopt},
      {OperationKind::restore_archive, with_archive(archive.string()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.value_or("no result"));
    EXPECT_EQ(entry_of(row(c.kind, OperationStatus::succeeded, "{}", c.result)).archived, c.archived);
  }
}

// With no permissions on the folder, looking up the item fails for lack of access, which says
// nothing about whether it exists. The entry has to say null here, since false would claim that
// the item is gone.
TEST_F(HistoryEntryTest, InTrashIsUnknownWhenTheTrashCannotBeLookedInto) {
  dir_.file("locked/item", "x");
  const auto id = row(OperationKind::clean_artifact, OperationStatus::succeeded, "{}",
                      R"({"trashed_to":")" + (dir_ / "locked/item").string() + R"("})");
  ::chmod((dir_ / "locked").c_str(), 0);
  // A process with the DAC override capability, as root usually has, ignores file modes and would
  // see the item anyway, so the reading is done without it. The three possible answers are carried
  // out as text.
  const std::string seen = testkit::run_without_dac_override([&] {
    const auto in_trash = entry_of(id).in_trash;
    return in_trash ? (*in_trash ? std::string("true") : std::string("false")) : std::string("null");
  });
  ::chmod((dir_ / "locked").c_str(), 0700);
  EXPECT_EQ(seen, "null");
  // The same row reads true once the folder can be entered again, so the null came from the
  // permissions and not from the row.
  EXPECT_EQ(entry_of(id).in_trash, true);
}

TEST_F(HistoryEntryTest, EntriesKeepRowOrderAndAPathOfBadBytesFailsTheWrite) {
  row(OperationKind::clean_artifact, OperationStatus::succeeded, "{}", {});
  row(OperationKind::empty_from_trash, OperationStatus::failed, R"({"empties":1})", {});
  // The newest operation comes first, so the row written second is entries[0], and history_entries
  // must keep that order.
  auto rows = store_->recent_operations(10);
  ASSERT_TRUE(rows);
  const auto entries = history_entries(std::move(*rows));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, OperationKind::empty_from_trash);
  EXPECT_EQ(entries[0].empties, 1);
  EXPECT_EQ(entries[1].kind, OperationKind::clean_artifact);

  HistoryEntry bad = entries[1];
  // The byte 0xff is allowed in a Linux file name but is not valid UTF-8, so the path can't be
  // written as a JSON string.
  bad.target = fs::path("/w/\xff");
  // One bad path fails the whole list, although the entry before it is good; no shortened list is
  // returned.
  EXPECT_EQ(to_json_text({entries[0], bad}).error().message(),
            "serialization error: path contains invalid UTF-8 characters");
  // The same two entries without the bad path do write, so the failure above came from the path.
  EXPECT_TRUE(to_json_text(entries));
}

}  // namespace
}  // namespace quorvel::desktop::commands
