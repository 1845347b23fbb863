// Session archives on real history folders: the file format as GNU tar and gzip read it, the
// proof before anything moves, and every way an archiving stops with the conversations in place.

#include "quorvel/executor/archive_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "archive_fixture.h"
#include "mount_namespace.h"
#include "quorvel/executor/archive.h"
#include "testkit.h"

namespace quorvel::executor {
namespace archive_write_test {

namespace fs = std::filesystem;
using core::OperationStatus;
using testing::ArchiveTest;
using testkit::read_file;
using testkit::write_file;

// Gives back standard output alone, so callers that also want a program's complaints add 2>&1 to
// the command. The exit status is not kept: the tests judge by the text.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Directory order is unspecified, so the names are sorted before they are compared. With the error
// code a folder that does not exist gives an empty list instead of throwing, so "no archive left"
// also holds when the archive folder was never made. Hidden names are listed too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Seeds one project's history folder and runs a single archiving over it. The tests bend a run
// through its hooks, its number, its journal id or its cancellation token, then look at the
// outcome, the folders and the journal.
class RunArchive : public ArchiveTest {
 protected:
  // Two files count as conversations, 10 bytes in aaa.jsonl and 20000 in agent-1.jsonl, which
  // gives the 20010 bytes the tests expect. The memory folder and the hidden file are there to
  // show that they are neither packed nor moved.
  RunArchive() {
    write_file(history() / "aaa.jsonl", "{\"one\":1}\n");
    write_file(history() / "aaa" / "subagents" / "agent-1.jsonl", std::string(20000, 'x'));
    write_file(history() / "memory" / "MEMORY.md", "keep me");
    write_file(history() / ".hidden", "stays");
    // The 456 ms are there to be lost: the archive keeps whole seconds, so this time reads back as
    // 1700000123000 ms.
    testkit::set_mtime(history() / "aaa.jsonl", 1700000123, 456000000);
  }

  // The number goes into the archive's name; the id, when given, says which journal operation the
  // events belong to. They are separate arguments so that a test can archive without a journal, or
  // under a number whose name is already taken.
  run::ActionOutcome archive(std::int64_t number, const run::ArchiveHooks& extra = {},
                             std::optional<std::int64_t> id = std::nullopt,
                             core::CancellationToken cancel = core::CancellationToken()) {
    run::ArchiveHooks hooks = extra;
    // A fixed clock makes the Trash folder's name, and the name used when an archive's own is
    // taken, predictable. A test that brings its own clock keeps it.
    if (!hooks.now_ms) hooks.now_ms = [] { return std::int64_t{1765000000000}; };
    const auto a = action();
    run::JournalEntry entry{run::JournalEntry::NotJournalled{}};
    if (id) entry.value = run::JournalEntry::Journalled{*id};
    auto outcome = run::ActionOutcome::start(a, entry);
    // The handle carries the same optional id as the entry above, so the outcome and the events
    // agree on whether there is an operation at all.
    run::run_archive(a, archives(), number, trash(), cancel, outcome, run::JournalHandle{id, &store()}, hooks);
    return outcome;
  }

  // Nothing moved: the conversations are where they were, and no archive or half-written
  // archive is left.
  void expect_untouched() {
    EXPECT_EQ(read_file(history() / "aaa.jsonl"), "{\"one\":1}\n");
    EXPECT_TRUE(fs::exists(history() / "aaa" / "subagents" / "agent-1.jsonl"));
    EXPECT_EQ(names_in(archives()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(trash()));
  }
};

TEST_F(RunArchive, PacksVerifiesAndMovesTheConversationsWhileMemoryStays) {
  const auto id = journal_action();
  // The operation's id also serves as the archive's number, so the name expected below is built
  // from it.
  const auto outcome = archive(id, {}, id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(outcome.message, "archived; the conversations are in the Trash, memory stays");
  const fs::path expected = archives() / plan::archive_name(project(), id);
  ASSERT_EQ(outcome.archive, expected);
  EXPECT_TRUE(fs::is_regular_file(expected));
  // Folder and archive are open to their owner only, 0700 and 0600. The mask keeps just the nine
  // permission bits for the comparison.
  EXPECT_EQ(fs::status(archives()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(names_in(history()), (std::vector<std::string>{".hidden", "memory"}));
  // The Trash folder keeps the space in the project's name, where the archive's file name has a
  // hyphen, and ends in the fixed clock's time.
  const fs::path moved = trash() / "My Project sessions (quorvel 1765000000000)";
  EXPECT_EQ(names_in(moved), (std::vector<std::string>{"aaa", "aaa.jsonl"}));
  EXPECT_EQ(read_file(moved / "aaa.jsonl"), "{\"one\":1}\n");
  // The Trash keeps its records in an info folder beside files, one .trashinfo for each entry
  // under the same name. Its Path is the history folder, since the conversations were moved out of
  // there as one entry.
  const std::string info = read_file(trash().parent_path() / "info" / (moved.filename().string() + ".trashinfo"));
  EXPECT_NE(info.find("Path=" + history().string() + "\n"), std::string::npos) << info;
  EXPECT_FALSE(outcome.trashed_to);  // the conversations come back through the archive

  const auto ev = events(id);
  ASSERT_EQ(ev.size(), 4u);
  // 20010 is 10 + 20000: the bytes of the two conversation files, without memory or the hidden
  // file.
  EXPECT_EQ(ev[1], "archive:write|{\"archive\":\"" + expected.string() + "\",\"bytes\":20010,\"files\":2}");
  EXPECT_EQ(ev[2], "archive:verified|{\"files\":2}");
  EXPECT_EQ(ev[3], "trash:moved|{\"left\":[],\"to\":\"" + moved.string() + "\"}");

  // What it holds reads back as what was on disk.
  auto back = archive::read_back(expected);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->at("aaa.jsonl").size, 10u);
  EXPECT_EQ(back->at("aaa.jsonl").modified_ms, 1700000123000);
  // The digest comes from a separate program, so a mistake shared by writing and reading back
  // would still show. The file is read from the Trash, where it now lies, and the first 64
  // characters of the output are the hex digest.
  const std::string digest = run_command("sha256sum '" + (moved / "aaa.jsonl").string() + "'").substr(0, 64);
  EXPECT_EQ(back->at("aaa.jsonl").sha256, digest);
}

TEST_F(RunArchive, WithoutAJournalOperationNothingIsJournalled) {
  const auto before = integer("SELECT count(*) FROM operation_events");
  // With no id the number still names the archive, but no event may be added, which the two counts
  // around the run compare.
  const auto outcome = archive(1765000000999);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(outcome.archive, archives() / "My-Project-1765000000999.tar.gz");
  EXPECT_EQ(integer("SELECT count(*) FROM operation_events"), before);
}

// GNU tar lists and unpacks the archive, and the bytes of its headers are the ones promised:
// gzip time 0 and OS 255, GNU magic, mode 0600, owner and group fields empty, long names.
TEST_F(RunArchive, GnuTarReadsTheArchiveAndItsHeadersAreExact) {
  // 4 + 120 + 6 = 130 bytes, more than the 100 a tar header's name field holds.
  const std::string long_name = "aaa/" + std::string(120, 'n') + ".jsonl";
  write_file(history() / long_name, "long");
  // 4 + 96 = 100 bytes, the longest name that fits the field, which then has no room for a closing
  // NUL.
  const std::string exactly_100 = "aaa/" + std::string(96, 'e');
  write_file(history() / exactly_100, "hundred");
  const auto outcome = archive(5);
  ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  const fs::path path = *outcome.archive;

  const std::string listing = run_command("tar -tvzf '" + path.string() + "' 2>&1");
  // GNU tar shows the empty owner and group fields as 0/0. The match stops after the date, leaving
  // out the time of day.
  EXPECT_NE(listing.find("-rw------- 0/0              10 2023-11-14 "), std::string::npos) << listing;
  EXPECT_NE(listing.find(" aaa.jsonl\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + long_name + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + exactly_100 + "\n"), std::string::npos) << listing;
  // The line feed in the search matters: files below aaa/ are listed with that prefix, and only a
  // member for the folder itself would end its line there.
  EXPECT_EQ(listing.find("aaa/\n"), std::string::npos) << "no folder members: " << listing;
  EXPECT_EQ(listing.find("warning"), std::string::npos) << listing;

  testkit::TempDir out;
  // tar is silent when it succeeds, so any warning or error, sent to the same output, fails the
  // comparison.
  EXPECT_EQ(run_command("tar -xzf '" + path.string() + "' -C '" + out.path().string() + "' 2>&1"), "");
  EXPECT_EQ(read_file(out / long_name), "long");
  EXPECT_EQ(read_file(out / "aaa" / "subagents" / "agent-1.jsonl"), std::string(20000, 'x'));

  const std::string raw = read_file(path);
  ASSERT_GE(raw.size(), 10u);
  // The length is given because the text holds NUL bytes, at which a plain literal would end.
  // After the two magic bytes and the method come the flags, four bytes of time, the extra flags
  // and the OS byte.
  EXPECT_EQ(raw.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  const std::string tar = testing::gunzip(raw);
  ASSERT_EQ(tar.size() % 512, 0u);
  // Members in sorted order ("." before "/"); the 100-byte name fills its field without a
  // long-name record, the longer one needs one.
  const std::string first(tar.data(), 512);
  EXPECT_EQ(first.substr(0, 10), std::string("aaa.jsonl\0", 10));
  EXPECT_EQ(first.substr(136, 12), std::string("14524770573\0", 12)) << "1700000123 in octal";
  // The first match is the member's own header, because the name starts its block. Had a long-name
  // record been written, the first match would be that record's data block instead.
  const std::size_t hundred_at = tar.find(exactly_100);
  ASSERT_NE(hundred_at, std::string::npos);
  EXPECT_EQ(hundred_at % 512, 0u);
  // In that case the block just before the match would be the record's header, which starts with
  // this name. The subtraction stays in range because aaa.jsonl is packed earlier.
  EXPECT_NE(tar.substr(hundred_at - 512, 13), "././@LongLink") << "no long-name record for 100 bytes";
  // The mode field starts at byte 100, directly after the full name field, so the name has not
  // spilled into it.
  EXPECT_EQ(tar.substr(hundred_at + 100, 8), std::string("0000600\0", 8));
  EXPECT_EQ(first.substr(100, 8), std::string("0000600\0", 8));
  // Two fields of 8 bytes each, at 108 and 116.
  EXPECT_EQ(first.substr(108, 16), std::string(16, '\0')) << "uid and gid empty";
  EXPECT_EQ(first.substr(156, 1), "0");
  EXPECT_EQ(first.substr(257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(first.substr(265, 64), std::string(64, '\0')) << "user and group names empty";
  EXPECT_EQ(first.substr(329, 16), std::string(16, '\0')) << "device numbers empty";
  const std::size_t long_at = tar.find("././@LongLink");
  ASSERT_NE(long_at, std::string::npos);
  EXPECT_EQ(tar[long_at + 156], 'L');
  // The record's data starts one block after its header and holds the whole name with a closing
  // NUL, 131 bytes here.
  EXPECT_EQ(tar.substr(long_at + 512, long_name.size() + 1), long_name + std::string(1, '\0'));
  // The end: two zero blocks (tar may pad further, never less).
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
}

TEST_F(RunArchive, ALineFeedOrInvalidUtf8InANameReadsBackUnderTheSameName) {
  // A line feed would break a format that lists names line by line, and the byte ff occurs nowhere
  // in valid UTF-8. Both names have to pass through as plain bytes.
  const std::vector<std::string> files{"aaa/line\nfeed.jsonl", "aaa/bad\xff.jsonl", "aaa.jsonl"};
  write_file(history() / files[0], "lf");
  write_file(history() / files[1], "bad");
  // This test calls the packing functions directly instead of run_archive, so it makes the archive
  // folder itself.
  fs::create_directories(archives());
  auto sorted = archive::files(history(), {"aaa", "aaa.jsonl"});
  ASSERT_TRUE(sorted);
  auto written = archive::write(history(), *sorted, archives() / "x.tar.gz", core::CancellationToken());
  ASSERT_TRUE(written) << written.error();
  auto back = archive::read_back(archives() / "x.tar.gz");
  ASSERT_TRUE(back) << back.error();
  // Compares the sums taken while packing with those of a fresh reading, which covers every packed
  // file, the fixture's agent-1.jsonl included.
  EXPECT_TRUE(archive::same_contents(*written, *back));
  EXPECT_EQ(back->count(files[0]), 1u);
  EXPECT_EQ(back->count(files[1]), 1u);
}

TEST_F(RunArchive, RefusalsBeforeWritingChangeNothing) {
  struct Case {
    const char* what;
    // Gets the action and the archive folder by reference, so that a case can spoil either of them
    // as well as the files on disk.
    std::function<void(plan::PlannedAction&, fs::path&)> setup;
    std::string message;
  };
  const std::vector<Case> cases{
      {"not an archive target", [](plan::PlannedAction& a, fs::path&) { a.target.value = plan::Target::Cache{"/x"}; },
       "not a Claude Code project"},
      {"no archive folder", [](plan::PlannedAction&, fs::path& dir) { dir.clear(); },
       "there is no place to keep the archive"},
      {"only memory and hidden names",
       [this](plan::PlannedAction&, fs::path&) {
         fs::remove_all(history() / "aaa");
         fs::remove(history() / "aaa.jsonl");
       },
       "there are no conversations to archive"},
      {"a link inside a session",
       [this](plan::PlannedAction&, fs::path&) {
         // One link is enough to refuse the whole archiving: it is neither followed nor left out,
         // and the message names it by its path in the history folder.
         fs::create_symlink("/etc/passwd", history() / "aaa" / "subagents" / "evil.jsonl");
       },
       "nothing was changed: aaa/subagents/evil.jsonl is not a plain file or folder"},
      {"a FIFO where a conversation should be",
       [this](plan::PlannedAction&, fs::path&) { ASSERT_EQ(::mkfifo((history() / "aaa" / "pipe").c_str(), 0600), 0); },
       "nothing was changed: aaa/pipe is not a plain file or folder"},
      {"no history folder", [this](plan::PlannedAction&, fs::path&) { fs::remove_all(history()); },
       "nothing was changed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same files, because setups delete or add entries and the next case
    // must not inherit that.
    fs::remove_all(history());
    fs::remove_all(archives());
    write_file(history() / "aaa.jsonl", "{\"one\":1}\n");
    write_file(history() / "aaa" / "subagents" / "agent-1.jsonl", std::string(20000, 'x'));
    write_file(history() / "memory" / "MEMORY.md", "keep me");
    auto a = action();
    fs::path dir = archives();
    c.setup(a, dir);
    auto outcome = run::ActionOutcome::start(a, run::JournalEntry{run::JournalEntry::NotJournalled{}});
    // The default handle and hooks mean no journal, the real clock and the real free space. The
    // folder passed is the case's own copy, which a setup may have emptied.
    run::run_archive(a, dir, 9, trash(), core::CancellationToken(), outcome, run::JournalHandle{}, {});
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(outcome.archive);
    EXPECT_EQ(names_in(archives()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(trash()));
  }
}

TEST_F(RunArchive, FreeSpaceMustCoverTheConversationsAndTheMargin) {
  const std::uint64_t total = 20010;
  {
    run::ArchiveHooks hooks;
    // One byte less than the conversations and the margin together, so the limit itself is tested
    // and not just a nearly full disk.
    hooks.free_bytes = [&](const fs::path&) { return std::optional<std::uint64_t>(total + run::kArchiveMargin - 1); };
    const auto outcome = archive(1, hooks);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "not enough free space for the archive; nothing was changed");
    expect_untouched();
  }
  {
    run::ArchiveHooks hooks;
    // Exactly enough is enough. This run can use the same files because the refused one above left
    // them in place.
    hooks.free_bytes = [&](const fs::path&) { return std::optional<std::uint64_t>(total + run::kArchiveMargin); };
    EXPECT_EQ(archive(2, hooks).status, OperationStatus::succeeded);
  }
}

// A real small volume: far less free than the margin, so the archiving never starts.
TEST_F(RunArchive, ASmallVolumeRefusesForReal) {
  const auto result = testkit::run_in_private_mounts([&]() -> std::string {
    fs::create_directories(archives());
    // The folder has to exist before something can be mounted on it. The mount then gives the
    // archive a volume of its own, 4 MiB in size.
    if (auto error = testkit::tmpfs_mount(archives(), "size=4m"); !error.empty()) return error;
    const auto outcome = archive(3);
    if (outcome.status != OperationStatus::aborted) return "status: " + outcome.message;
    if (!fs::exists(history() / "aaa.jsonl")) return "moved";
    return outcome.message;
  });
  // An empty result means the mounts could not be made, which says nothing about archiving, so the
  // test is skipped and not failed.
  if (!result) GTEST_SKIP() << "no private mounts here";
  EXPECT_EQ(*result, "not enough free space for the archive; nothing was changed");
}

TEST_F(RunArchive, AFileAppendedWhilePackedStopsEverything) {
  run::ArchiveHooks hooks;
  // Runs after each member is packed and acts on one name only. The append takes aaa.jsonl from 10
  // to 20 bytes when its old content is already in the archive.
  hooks.write.after_pack = [&](const std::string& name) {
    if (name != "aaa.jsonl") return;
    std::ofstream(history() / name, std::ios::app) << "{\"two\":2}\n";
  };
  const auto id = journal_action();
  const auto outcome = archive(id, hooks, id);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message,
            "nothing was moved: aaa.jsonl changed while it was archived; a session may be running");
  EXPECT_EQ(names_in(archives()), std::vector<std::string>{});
  // The line added during the run is still there: stopping leaves the conversation as the running
  // session wrote it.
  EXPECT_EQ(read_file(history() / "aaa.jsonl"), "{\"one\":1}\n{\"two\":2}\n");
  EXPECT_FALSE(fs::exists(trash()));
}

TEST_F(RunArchive, AFileChangedAfterPackingFailsTheFreshReading) {
  run::ArchiveHooks hooks;
  // Same size, same time: only the digest of the fresh reading can tell.
  hooks.after_write = [&](const fs::path&) {
    const fs::path p = history() / "aaa.jsonl";
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Still 10 bytes, with a 2 where the 1 was. The times saved above are put back afterwards to
    // the nanosecond, so neither size nor time gives the change away.
    write_file(p, "{\"one\":2}\n");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  const auto outcome = archive(4, hooks);
  EXPECT_EQ(outcome.message, "the archive did not match the conversations, or they changed; nothing was moved");
  EXPECT_EQ(names_in(archives()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(history() / "aaa" / "subagents" / "agent-1.jsonl"));
}

// A damaged archive is deleted and the conversations stay: a member whose bytes differ in a
// stream that still decompresses, and a stream whose compressed bytes were hit.
TEST_F(RunArchive, ADamagedArchiveIsDeletedAndTheConversationsStay) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damage{
      {"member bytes changed, recompressed",
       [](const fs::path& p) {
         std::string tar = testing::gunzip(read_file(p));
         const auto at = tar.find("{\"one\":1}");
         ASSERT_NE(at, std::string::npos);
         // Offset 8 is the closing brace, so the member now reads {"one":17 at the same length. A
         // tar header's checksum covers the header alone, so the stream and its headers still read
         // well and only the content's digest differs.
         tar[at + 8] = '7';
         write_file(p, testing::gzip(tar));
       }},
      {"compressed bytes hit",
       [](const fs::path& p) {
         std::string raw = read_file(p);
         // Flips four bits of the middle byte, which leaves the length and the gzip header as they
         // were.
         raw[raw.size() / 2] ^= 0x55;
         write_file(p, raw);
       }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
  };
  for (const auto& [what, hit] : damage) {
    SCOPED_TRACE(what);
    run::ArchiveHooks hooks;
    hooks.after_write = hit;
    // All the cases use number 6 on the same files. That works because each damaged archive is
    // deleted and nothing is moved, as the check at the end of the round confirms.
    const auto outcome = archive(6, hooks);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "the archive did not match the conversations, or they changed; nothing was moved");
    expect_untouched();
  }
}

TEST_F(RunArchive, ATakenNameGetsTheTimeAndTheOlderArchiveStays) {
  fs::create_directories(archives());
  const fs::path older = archives() / "My-Project-7.tar.gz";
  write_file(older, "an archive of an earlier journal");
  const auto id = journal_action();
  // Number 7 collides with the older file while the events still go to the operation's own id.
  const auto outcome = archive(7, {}, id);
  ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(outcome.archive, archives() / "My-Project-7-1765000000000.tar.gz");
  EXPECT_EQ(read_file(older), "an archive of an earlier journal");
  // The second event announces the archive, so the journal has to name the file really written and
  // not the name first wanted.
  EXPECT_NE(events(id)[1].find("My-Project-7-1765000000000.tar.gz"), std::string::npos);

  // A half-written archive left by an interrupted run takes the name as well.
  write_file(history() / "ccc.jsonl", "another conversation");
  // The partial name replaces .gz with .partial, so My-Project-8.tar.gz is still free itself and
  // only its half-written form exists.
  write_file(archive::partial_path(archives() / "My-Project-8.tar.gz"), "interrupted");
  run::ArchiveHooks later;
  // One millisecond later than the first run, so this run's archive and Trash folder carry a time
  // of their own.
  later.now_ms = [] { return std::int64_t{1765000000001}; };
  const auto second = archive(8, later);
  EXPECT_EQ(second.archive, archives() / "My-Project-8-1765000000001.tar.gz") << second.message;
  EXPECT_EQ(read_file(archives() / "My-Project-8.tar.partial"), "interrupted");

  // Even when the name is taken after it was chosen, the rename never replaces.
  auto files = archive::files(history(), {"memory"});
  ASSERT_TRUE(files);
  // Calls the writer directly with the taken path, past the step that picks a free name. Only
  // memory is packed, since the conversations have already gone to the Trash.
  auto again = archive::write(history(), *files, older, core::CancellationToken());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(older), "an archive of an earlier journal");
}

TEST_F(RunArchive, ACancelledArchivingMovesNothing) {
  core::CancellationToken cancel;
  // Cancelled before the run starts, so the token is already set wherever the run first looks at
  // it.
  cancel.cancel();
  const auto outcome = archive(8, {}, std::nullopt, cancel);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  // The words appear twice because the reason from the writer, "cancelled; nothing was moved", is
  // put behind the run's own "nothing was moved: ".
  EXPECT_EQ(outcome.message, "nothing was moved: cancelled; nothing was moved");
  expect_untouched();
}

// An entry that can't leave (a mount point gives EBUSY) stays, the rest goes, the archive stays.
TEST_F(RunArchive, AnEntryThatCannotMoveStaysAndTheArchiveIsKept) {
  const auto id = journal_action();
  testkit::TempDir elsewhere;
  elsewhere.file("mounted.jsonl", "m");
  const auto result = testkit::run_in_private_mounts([&]() -> std::string {
    // The mount covers the aaa folder, hiding agent-1.jsonl, so the history shows mounted.jsonl
    // there instead. Reading and packing it works, but the folder cannot be renamed away.
    if (auto error = testkit::bind_mount(elsewhere.path(), history() / "aaa"); !error.empty()) return error;
    const auto outcome = archive(id, {}, id);
    if (!outcome.archive || !fs::exists(*outcome.archive)) return "archive gone: " + outcome.message;
    if (outcome.status != OperationStatus::partially_failed) return "status: " + outcome.message;
    if (!fs::exists(history() / "aaa" / "mounted.jsonl")) return "the mount moved";
    return outcome.message;
  });
  if (!result) GTEST_SKIP() << "no private mounts here";
  // The two are the entries of the history folder, aaa and aaa.jsonl, not the files below them.
  EXPECT_EQ(*result, "archived; 1 of 2 could not be moved to the Trash and stay in place");
  const auto ev = events(id);
  ASSERT_FALSE(ev.empty());
  // Searching from position 0 only makes this a test of the beginning. It checks which entry was
  // left and leaves the Trash path after it open.
  EXPECT_EQ(ev.back().rfind("trash:moved|{\"left\":[\"aaa\"]", 0), 0u) << ev.back();
}

// A Trash folder that can't be made moves nothing and drops the verified archive.
TEST_F(RunArchive, ATrashFolderThatCannotBeMadeMovesNothing) {
  fs::create_directories(trash().parent_path());
  // A plain file in the folder's place lets packing and proof succeed and makes only the move
  // fail, so the clean-up of a finished archive is what gets tested.
  write_file(trash(), "a file where the Trash folder should be");
  const auto outcome = archive(10);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "nothing was moved: could not make a folder in the Trash: Not a directory (os error 20)");
  EXPECT_FALSE(outcome.archive);
  EXPECT_EQ(names_in(archives()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(history() / "aaa.jsonl"));
}

// Archives made by anyone else are read as what they are: only plain relative names of regular
// files count as members.
TEST(ArchiveReadBack, UnexpectedEntriesAreRefusedByName) {
  struct Case {
    std::string member;
    std::string expected;
  };
  // The type characters are tar's own: '2' is a symbolic link, '1' a hard link and '5' a folder.
  // Names with "..", a leading slash or "./" are refused even for regular files, and so is an
  // empty name.
  const std::vector<Case> cases{
      {testing::tar_member("../evil.jsonl", "x"), "unexpected entry ../evil.jsonl"},
      {testing::tar_member("/etc/evil", "x"), "unexpected entry /etc/evil"},
      {testing::tar_member("a/../../evil", "x"), "unexpected entry a/../../evil"},
      {testing::tar_member("./a.jsonl", "x"), "unexpected entry ./a.jsonl"},
      {testing::tar_member("a", "", '2', "/etc/passwd"), "unexpected entry a"},
      {testing::tar_member("b", "", '1', "a.jsonl"), "unexpected entry b"},
      {testing::tar_member("dir/", "", '5'), "unexpected entry dir/"},
      {testing::tar_member("", "x"), "unexpected entry "},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const fs::path p = dir / "hostile.tar.gz";
    // A good member comes first, so the refusal has to cover the whole archive and not just skip
    // the odd entry.
    write_file(p, testing::gzip(testing::tar_member("ok.jsonl", "fine") + c.member + testing::tar_end()));
    auto back = archive::read_back(p);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), c.expected);
  }
  // A header whose checksum does not add up.
  std::string bad = testing::tar_member("ok.jsonl", "fine");
  // Changing 'o' to 'O' lowers the header's byte sum by 32 while the stored checksum stays as it
  // was.
  bad[0] = 'O';
  write_file(dir / "bad.tar.gz", testing::gzip(bad + testing::tar_end()));
  EXPECT_EQ(archive::read_back(dir / "bad.tar.gz").error(), "the archive has a damaged header");
  // Not gzip at all, and a FIFO where the archive should be.
  write_file(dir / "plain.tar.gz", testing::tar_member("ok.jsonl", "fine"));
  // Only the start of the message is compared, as the rest is detail about the damage.
  EXPECT_EQ(archive::read_back(dir / "plain.tar.gz").error().rfind("the archive is damaged", 0), 0u);
  ASSERT_EQ(::mkfifo((dir / "fifo.tar.gz").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so returning
  // at all is part of what is tested.
  EXPECT_FALSE(archive::read_back(dir / "fifo.tar.gz"));
}

TEST(ArchiveSums, SameContentsComparesNamesSizesAndDigestsButNotTimes) {
  const archive::Sums a{{"x", {"aa", 1, 5}}, {"y", {"bb", 2, 6}}};
  archive::Sums b = a;
  b["x"].modified_ms = 99;
  EXPECT_TRUE(archive::same_contents(a, b));
  // The time still differs from the step before, so it is the digest alone that turns the answer.
  b["x"].sha256 = "ab";
  EXPECT_FALSE(archive::same_contents(a, b));
  b = a;
  b["y"].size = 3;
  EXPECT_FALSE(archive::same_contents(a, b));
  b = a;
  b.erase("y");
  // The same entry under another name: the number of entries and their contents agree, so a
  // comparison by count or digest alone would miss it.
  b["z"] = a.at("y");
  EXPECT_FALSE(archive::same_contents(a, b));
  EXPECT_EQ(archive::partial_path("/a/P-1.tar.gz"), fs::path("/a/P-1.tar.partial"));
}

}  // namespace
}  // namespace quorvel::executor
