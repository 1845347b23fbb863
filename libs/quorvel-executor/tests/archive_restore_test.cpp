// Archive restore on real archives and a real journal: what comes back, what stays, what is
// refused before anything is journalled, and hostile archives or planted links that must write
// nothing outside the history folder.

#include "quorvel/executor/archive_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_fixture.h"
#include "quorvel/executor/archive.h"
#include "testkit.h"

namespace quorvel::executor {
namespace archive_restore_test {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using testing::ArchiveTest;
using testkit::read_file;
using testkit::write_file;

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Restore : public ArchiveTest {
 protected:
  Restore() {
    write_file(history() / "aaa.jsonl", "first\n");
    write_file(history() / "aaa" / "subagents" / "agent-1.jsonl", "second\n");
    write_file(history() / "bbb.jsonl", "third\n");
    write_file(history() / "memory" / "MEMORY.md", "keep me");
    testkit::set_mtime(history() / "aaa.jsonl", 1700000123, 456000000);
  }

  // Archives the history folder through the journal, as a clean-up would, and returns the
  // archiving operation's id.
  std::int64_t archived() {
    const auto id = journal_action();
    const auto a = action();
    auto outcome = run::ActionOutcome::start(a, run::JournalEntry{run::JournalEntry::Journalled{id}});
    run::run_archive(a, archives(), id, trash(), core::CancellationToken(), outcome,
                     run::JournalHandle{id, &store()});
    EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
    finish(id, outcome.status, outcome.archive);
    return id;
  }

  // Settles operation `id` with a result naming `archive`.
  void finish(std::int64_t id, OperationStatus status, const std::optional<fs::path>& archive) {
    Json result = Json::object();
    if (archive) result["archive"] = archive->string();
    ASSERT_TRUE(store().set_operation_status(id, status, result));
  }

  // An archiving operation whose archive is `bytes`, written into the archive folder.
  std::int64_t hostile(const std::string& bytes) {
    const auto id = journal_action();
    const fs::path path = archives() / "hostile.tar.gz";
    write_file(path, bytes);
    finish(id, OperationStatus::succeeded, path);
    return id;
  }

  run::RestoreArchiveHooks hooks() const {
    run::RestoreArchiveHooks h;
    h.now_ms = [] { return std::int64_t{1766000000000}; };
    return h;
  }

  std::int64_t operations() { return integer("SELECT count(*) FROM operations"); }
};

TEST_F(Restore, PutsBackWhatIsMissingAndMovesTheArchiveToTheTrash) {
  const auto archiving = archived();
  const fs::path archive_path = archives() / plan::archive_name(project(), archiving);
  // Something written since the archiving wins over the archived copy.
  write_file(history() / "bbb.jsonl", "newer\n");

  auto outcome = run::restore_archive(store(), archiving, trash(), hooks());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->status, OperationStatus::succeeded);
  EXPECT_EQ(outcome->message, "put back 2 files; 1 were there already and stay as they are");
  EXPECT_EQ(outcome->operation, OperationKind::restore_archive);
  EXPECT_EQ(outcome->target, project());
  EXPECT_EQ(outcome->archive, archive_path);
  const fs::path trashed = trash() / (archive_path.filename().string() + " (quorvel 1766000000000)");
  EXPECT_EQ(outcome->trashed_to, trashed);
  EXPECT_TRUE(fs::is_regular_file(trashed));
  EXPECT_FALSE(fs::exists(archive_path));
  EXPECT_TRUE(fs::exists(trash().parent_path() / "info" / (trashed.filename().string() + ".trashinfo")));

  EXPECT_EQ(read_file(history() / "aaa.jsonl"), "first\n");
  EXPECT_EQ(read_file(history() / "aaa" / "subagents" / "agent-1.jsonl"), "second\n");
  EXPECT_EQ(read_file(history() / "bbb.jsonl"), "newer\n");
  EXPECT_EQ(tree(history()), (std::vector<std::string>{"aaa", "aaa.jsonl", "aaa/subagents",
                                                       "aaa/subagents/agent-1.jsonl", "bbb.jsonl", "memory",
                                                       "memory/MEMORY.md"}));
  struct stat st {};
  ASSERT_EQ(::stat((history() / "aaa.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000123);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Its own operation, with its plan, its event and its outcome as result.
  ASSERT_TRUE(outcome->operation_id);
  const auto row = store().operation(*outcome->operation_id).value().value();
  EXPECT_EQ(row.kind, OperationKind::restore_archive);
  EXPECT_EQ(row.status, OperationStatus::succeeded);
  EXPECT_FALSE(row.batch_id);
  EXPECT_EQ(row.plan_json, Json({{"from", archive_path.string()},
                                 {"history", history().string()},
                                 {"restores", archiving},
                                 {"target", project().string()}})
                               .dump());
  const auto result = core::parse_strict(row.result_json.value()).value();
  EXPECT_EQ(result["status"], "succeeded");
  EXPECT_EQ(result["trashed_to"], trashed.string());
  EXPECT_EQ(events(*outcome->operation_id),
            (std::vector<std::string>{"planned|null", "status:running|null",
                                      "archive:restored|{\"present\":1,\"restored\":2}", "status:succeeded|null"}));

  // The archive is in the Trash now: a second restore is refused before anything is journalled.
  const auto before = operations();
  auto again = run::restore_archive(store(), archiving, trash(), hooks());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the archive is no longer there");
  EXPECT_EQ(operations(), before);
}

TEST_F(Restore, AMissingHistoryFolderIsMadeAndEverythingComesBack) {
  const auto archiving = archived();
  fs::remove_all(history());
  auto outcome = run::restore_archive(store(), archiving, trash(), hooks());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->message, "put back 3 files");
  EXPECT_EQ(read_file(history() / "bbb.jsonl"), "third\n");
}

TEST_F(Restore, EverythingInPlaceRestoresNothingAndStillTrashesTheArchive) {
  const auto id = journal_action();
  fs::create_directories(archives());
  auto files = archive::files(history(), archive::entries(history()).value()).value();
  ASSERT_TRUE(archive::write(history(), files, archives() / "kept.tar.gz", core::CancellationToken()));
  finish(id, OperationStatus::failed, archives() / "kept.tar.gz");  // a failed archiving can be restored
  auto outcome = run::restore_archive(store(), id, trash(), hooks());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->status, OperationStatus::succeeded);
  EXPECT_EQ(outcome->message, "put back 0 files; 3 were there already and stay as they are");
  EXPECT_TRUE(outcome->trashed_to);
}

TEST_F(Restore, RefusalsJournalNothing) {
  const auto other = store().create_operation_in(OperationKind::clean_artifact, Json{{"target", "/x"}}, std::nullopt);
  const auto no_result = journal_action();
  const auto no_archive = journal_action();
  finish(no_archive, OperationStatus::aborted, std::nullopt);
  const auto gone = journal_action();
  finish(gone, OperationStatus::succeeded, archives() / "deleted-by-the-user.tar.gz");
  const auto no_target = *store().create_operation_in(OperationKind::archive_sessions, Json{{"history", "/h"}}, std::nullopt);
  const auto no_history = *store().create_operation_in(OperationKind::archive_sessions, Json{{"target", "/p"}}, std::nullopt);
  const auto folder = journal_action();
  fs::create_directories(archives() / "a-folder.tar.gz");
  finish(folder, OperationStatus::succeeded, archives() / "a-folder.tar.gz");

  const auto device = journal_action();
  finish(device, OperationStatus::succeeded, fs::path("/dev/zero"));

  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {device, "the archive is no longer there"},
      {424242, "no such operation"},
      {*other, "not an archive"},
      {no_target, "no project recorded"},
      {no_history, "no history folder recorded"},
      {no_result, "this cleanup left no archive"},
      {no_archive, "this cleanup left no archive"},
      {gone, "the archive is no longer there"},
      {folder, "the archive is no longer there"},
  };
  const auto before = operations();
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(message);
    auto outcome = run::restore_archive(store(), id, trash(), hooks());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), message);
  }
  EXPECT_EQ(operations(), before);
}

// A journal that refuses the move to `running` gets nothing unpacked.
TEST_F(Restore, AJournalRefusingTheStartUnpacksNothing) {
  const auto archiving = archived();
  fs::remove_all(history());
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON operations WHEN NEW.status = 'running' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto outcome = run::restore_archive(store(), archiving, trash(), hooks());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->status, OperationStatus::aborted);
  EXPECT_EQ(outcome->message, "could not write the journal, so nothing was done: state database error: refused");
  EXPECT_FALSE(fs::exists(history()));
  EXPECT_TRUE(fs::exists(archives() / plan::archive_name(project(), archiving)));
  EXPECT_FALSE(outcome->trashed_to);
  const auto row = store().operation(*outcome->operation_id).value().value();
  EXPECT_EQ(row.status, OperationStatus::aborted);
}

// Archives made by hand: any member that is not a plain relative regular file stops the
// restore, and nothing lands outside the history folder.
TEST_F(Restore, HostileArchivesWriteNothingOutside) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  const std::string evil = fs::relative(outside / "evil", history() / "x").string();  // ../../../outside/evil
  struct Case {
    std::string member;
    std::string name;
  };
  const std::vector<Case> cases{
      {testing::tar_member(evil, "pwned"), evil},
      {testing::tar_member("../evil", "pwned"), "../evil"},
      {testing::tar_member((outside / "evil").string(), "pwned"), (outside / "evil").string()},
      {testing::tar_member("link", "", '2', outside.string()), "link"},
      {testing::tar_member("hard", "", '1', (outside / "evil").string()), "hard"},
      {testing::tar_member("dev", "", '3'), "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = hostile(testing::gzip(testing::tar_member("fine.jsonl", "ok") + c.member +
                                          testing::tar_member("link/evil", "pwned") + testing::tar_end()));
    auto outcome = run::restore_archive(store(), id, trash(), hooks());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, OperationStatus::partially_failed);
    EXPECT_EQ(outcome->message, "could not put them all back: unexpected entry " + c.name + "; put back 1 files");
    EXPECT_EQ(read_file(history() / "fine.jsonl"), "ok");  // what came before stays restored
    EXPECT_FALSE(fs::exists(history() / "link"));
    EXPECT_TRUE(fs::exists(archives() / "hostile.tar.gz"));  // a failed restore keeps its archive
    EXPECT_EQ(tree(outside), std::vector<std::string>{});
    fs::remove(history() / "fine.jsonl");
  }
}

// Links planted inside the history folder are never followed: not where a folder of a member's
// path should be, not at a destination, not at the hidden sibling.
TEST_F(Restore, PlantedLinksAreNeverFollowed) {
  const fs::path outside = root() / "outside";
  write_file(outside / "target.txt", "untouched");
  const std::string archive =
      testing::gzip(testing::tar_member("sib.jsonl", "restored") + testing::tar_member("dest.jsonl", "x") +
                    testing::tar_member("sub/evil.jsonl", "pwned") + testing::tar_end());
  fs::create_directories(history());
  // A stale sibling that is a link to a file outside: replaced, the outside file intact.
  fs::create_symlink(outside / "target.txt", history() / ".sib.jsonl.quorvel-restore");
  // A dangling link at a destination: it counts as present and creates nothing outside.
  fs::create_symlink(outside / "created-through-link", history() / "dest.jsonl");
  // A link where a folder should be.
  fs::create_symlink(outside, history() / "sub");

  auto outcome = run::restore_archive(store(), hostile(archive), trash(), hooks());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome->message, "could not put them all back: Not a directory (os error 20); put back 1 files");
  EXPECT_EQ(read_file(history() / "sib.jsonl"), "restored");
  EXPECT_FALSE(fs::exists(history() / ".sib.jsonl.quorvel-restore"));
  EXPECT_TRUE(fs::is_symlink(history() / "dest.jsonl"));
  EXPECT_EQ(tree(outside), std::vector<std::string>{"target.txt"});
  EXPECT_EQ(read_file(outside / "target.txt"), "untouched");
}

// A file that appears while its sibling is written wins, and the sibling goes.
TEST_F(Restore, AFileWrittenMeanwhileWinsOverTheArchivedCopy) {
  const auto archiving = archived();
  fs::remove_all(history());
  auto h = hooks();
  h.restore.before_place = [&](const std::string& member) {
    if (member == "bbb.jsonl") write_file(history() / "bbb.jsonl", "the session wrote this");
  };
  auto outcome = run::restore_archive(store(), archiving, trash(), h);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->message, "put back 2 files; 1 were there already and stay as they are");
  EXPECT_EQ(read_file(history() / "bbb.jsonl"), "the session wrote this");
  EXPECT_FALSE(fs::exists(history() / ".bbb.jsonl.quorvel-restore"));
}

// A restore that stopped part-way left the file it was writing as a hidden half-written
// sibling, and its message did not say that files had been put back before the stop.
TEST_F(Restore, DamagedArchivesStopAndSayWhatCameBefore) {
  const std::string two = testing::tar_member("one.jsonl", "1") + testing::tar_member("two.jsonl", std::string(4096, '2'));
  // Cut inside the second member's data: its copy was being written when the archive ended.
  const std::string cut = testing::gzip(two.substr(0, two.size() - 2048));
  const struct {
    std::string bytes;
    std::string message;
    OperationStatus status;
  } cases[] = {
      {cut, "could not put them all back: the archive ends too early; put back 1 files",
       OperationStatus::partially_failed},
      {"not gzip at all", "could not put them all back: the archive is damaged: incorrect header check; put back 0 files",
       OperationStatus::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto outcome = run::restore_archive(store(), hostile(c.bytes), trash(), hooks());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->message, c.message);
    EXPECT_FALSE(fs::exists(history() / ".two.jsonl.quorvel-restore"));
    EXPECT_FALSE(fs::exists(history() / "two.jsonl"));
    EXPECT_TRUE(fs::exists(archives() / "hostile.tar.gz"));  // a failed restore keeps its archive
    fs::remove(history() / "one.jsonl");
  }
}

}  // namespace
}  // namespace quorvel::executor
