// The remembered-devices file: its exact text, a reader that gives all or nothing, saves that
// fail before writing or leave no temporary file, and two processes saving at once while a third
// loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "quorvel/core/error.h"
#include "quorvel/devices/memory.h"
#include "testkit.h"

namespace quorvel::devices::memory {
namespace memory_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// The name, bytes and tool are set to values that would stand out in the golden text, so a save
// that copied more than the id, version, install time and debuggable flag would fail there. A
// nullopt passed in stays absent and is written as null.
App app(std::string id, std::optional<std::string> version, std::optional<std::int64_t> installed,
        std::optional<bool> debuggable) {
  App a;
  a.id = std::move(id);
  a.name = "Shown name";  // none of these three goes into the file
  a.bytes = 123;
  a.tool = "Maestro";
  a.version = std::move(version);
  a.installed_ms = installed;
  a.debuggable = debuggable;
  return a;
}

// Two emulators and one failure that between them reach both forms of the optional fields, a
// filled and an empty app list, a negative time and a name that needs escaping. kSampleText is
// this value's exact text, so change the two together.
Memory sample() {
  Memory m;
  Remembered pixel;
  pixel.read_at_ms = 1'700'000'000'000;
  pixel.started = true;
  pixel.apps = {RememberedApp::from_app(app("com.example.shop", "2.1", 1'690'000'000'000, true)),
                RememberedApp::from_app(app("dev.only.id", std::nullopt, std::nullopt, std::nullopt))};
  pixel.last_used_ms = 1'699'000'000'000;
  pixel.launched_from = "/Users/me/Projects/shop";
  m.emulators["Pixel_8"] = pixel;
  // Only the time is set, so the golden text also pins the defaults: started false, no apps, and
  // null for the two optional fields.
  Remembered bare;
  bare.read_at_ms = -5;
  // Added second but written first: the file orders emulators by name, and "A" sorts before "P".
  // The quotes in the name must come out escaped.
  m.emulators["Api 34 \"tablet\""] = bare;
  m.failures["Pixel_8"] = Failure{1'700'000'100'000, "adb could not list the apps"};
  return m;
}

// Compared byte for byte: two-space indent, fixed key order, an empty list on one line, absent
// values as null instead of a left-out key, and no line end after the last brace.
constexpr const char* kSampleText = R"({
  "emulators": {
    "Api 34 \"tablet\"": {
      "read_at_ms": -5,
      "started": false,
      "apps": [],
      "last_used_ms": null,
      "launched_from": null
    },
    "Pixel_8": {
      "read_at_ms": 1700000000000,
      "started": true,
      "apps": [
        {
          "id": "com.example.shop",
          "version": "2.1",
          "installed_ms": 1690000000000,
          "debuggable": true
        },
        {
          "id": "dev.only.id",
          "version": null,
          "installed_ms": null,
          "debuggable": null
        }
      ],
      "last_used_ms": 1699000000000,
      "launched_from": "/Users/me/Projects/shop"
    }
  },
  "failures": {
    "Pixel_8": {
      "at_ms": 1700000100000,
      "why": "adb could not list the apps"
    }
  }
})";

// Every entry of `folder`, by name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  // A directory iterator gives entries in no particular order, so they are sorted below before
  // tests compare them with a fixed list.
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MemoryFile, GoldenTextAndBack) {
  TempDir dir;
  const fs::path file = dir / "data/devices.json";
  // Nothing in the test makes the "data" folder, so save has to create the missing parent itself.
  ASSERT_TRUE(sample().save(file));
  EXPECT_EQ(testkit::read_file(file), kSampleText);
  // The round trip holds because sample() builds its apps through from_app, which has already
  // dropped what the file does not keep.
  EXPECT_EQ(Memory::load(file), sample());
  // Saving twice in a row leaves only the file: no temporary sibling stays behind.
  ASSERT_TRUE(sample().save(file));
  EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"devices.json"});
}

// An empty memory still writes both top-level keys, each as {} on its own line, instead of an
// empty object or no file.
TEST(MemoryFile, EmptyMemoryWritesBothKeys) {
  TempDir dir;
  ASSERT_TRUE(Memory{}.save(dir / "devices.json"));
  EXPECT_EQ(testkit::read_file(dir / "devices.json"), "{\n  \"emulators\": {},\n  \"failures\": {}\n}");
}

// One fault anywhere refuses the whole file: in "entry without apps" the sound emulator "x" is
// lost along with the faulty "y". Unknown keys, by contrast, are ignored at each level, so a file
// with added keys still loads.
TEST(MemoryFile, ReaderGivesAllOrNothing) {
  const std::string app = R"({"id":"a.b","version":null,"installed_ms":null,"debuggable":null})";
  const struct {
    const char* what;
    std::string text;
    // True when load must give an empty memory. That covers refused texts and also "{}", which is
    // valid but holds nothing. The number in "time past 64 bits" is 2^63, one more than a signed
    // 64-bit value can hold.
    bool empty;
  } cases[] = {
      {"empty object", "{}", true},
      {"only failures", R"({"failures":{"x":{"at_ms":1,"why":"w"}}})", false},
      {"extra top-level key", R"({"version":9,"emulators":{"x":{"read_at_ms":1,"apps":[]}}})", false},
      {"extra keys below", R"({"emulators":{"x":{"read_at_ms":1,"apps":[{"id":"a.b","size":3}],"new":[]}}})", false},
      {"nulls read as absent", R"({"emulators":{"x":{"read_at_ms":1,"apps":[)" + app + R"(],"last_used_ms":null,"launched_from":null}}})", false},
      {"entry without apps", R"({"emulators":{"x":{"read_at_ms":1,"apps":[]},"y":{"read_at_ms":1}}})", true},
      {"entry without read_at_ms", R"({"emulators":{"x":{"apps":[]}}})", true},
      {"key twice", R"({"emulators":{"x":{"read_at_ms":1,"read_at_ms":2,"apps":[]}}})", true},
      {"emulator named twice", R"({"emulators":{"x":{"read_at_ms":1,"apps":[]},"x":{"read_at_ms":1,"apps":[]}}})", true},
      {"app without id", R"({"emulators":{"x":{"read_at_ms":1,"apps":[{"version":"1"}]}}})", true},
      {"time as text", R"({"emulators":{"x":{"read_at_ms":"1","apps":[]}}})", true},
      {"time as fraction", R"({"emulators":{"x":{"read_at_ms":1.5,"apps":[]}}})", true},
      {"time past 64 bits", R"({"emulators":{"x":{"read_at_ms":9223372036854775808,"apps":[]}}})", true},
      {"started as text", R"({"emulators":{"x":{"read_at_ms":1,"started":"yes","apps":[]}}})", true},
      {"apps as object", R"({"emulators":{"x":{"read_at_ms":1,"apps":{}}}})", true},
      {"failure without why", R"({"failures":{"x":{"at_ms":1}}})", true},
      {"emulators as list", R"({"emulators":[]})", true},
      {"top level a list", "[]", true},
      {"not JSON", "{\"emulators\":", true},
      {"nothing", "", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testkit::write_file(dir / "devices.json", c.text);
    // load has no separate error result here: a refused file is recognised only by being equal to
    // Memory{}. The other cases therefore need at least one emulator or failure in their text.
    EXPECT_EQ(Memory::load(dir / "devices.json") == Memory{}, c.empty) << c.what;
  }
}

TEST(MemoryFile, MissingStartedReadsFalseAndNullsAsAbsent) {
  TempDir dir;
  testkit::write_file(dir / "devices.json",
                      R"({"emulators":{"x":{"read_at_ms":7,"apps":[{"id":"a.b","version":null}],"launched_from":null}}})");
  Memory want;
  // The app's text has a null version and no installed_ms or debuggable at all; both forms must
  // read as the same absent value. Likewise launched_from is null and last_used_ms is missing.
  want.emulators["x"] = Remembered{7, false, {RememberedApp{"a.b", {}, {}, {}}}, {}, {}};
  EXPECT_EQ(Memory::load(dir / "devices.json"), want);
}

TEST(MemoryFile, WhatIsNotAFileReadsEmptyAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  dir.dir("folder.json");
  EXPECT_EQ(Memory::load(dir / "fifo.json"), Memory{});
  EXPECT_EQ(Memory::load(dir / "folder.json"), Memory{});
  EXPECT_EQ(Memory::load(dir / "missing.json"), Memory{});
  // /dev/zero never reaches an end, so a loader that read until end of file without checking the
  // type first would not return.
  EXPECT_EQ(Memory::load("/dev/zero"), Memory{});
}

TEST(MemoryFile, ParentUnderARegularFileIsTheError) {
  TempDir dir;
  dir.file("data", "a file, not a folder");
  // "data" is a regular file, so the folder data/sub cannot be made below it. The failure comes
  // while preparing the folder, before there is any file to write.
  auto saved = sample().save(dir / "data/sub/devices.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (SaveError{ENOTDIR, core::os_error_text(ENOTDIR)}));
  EXPECT_EQ(saved.error().message, "Not a directory (os error 20)");
}

// One emulator whose launcher's path was not UTF-8 made every save fail, so no emulator's apps
// were ever remembered again. Its record alone is left out now, and named.
TEST(MemoryFile, ARecordThatCantBeWrittenCostsOnlyItself) {
  TempDir dir;
  const fs::path file = dir / "devices.json";
  // Each case starts from a fresh sample(), applies spoil to it and saves. left_out is the exact
  // list save must return, in order, as pairs of record name and field.
  struct Case {
    const char* what;
    std::function<void(Memory&)> spoil;
    std::vector<LeftOut> left_out;
  };
  // The bytes \xff and a lone trailing \xe9 are not valid UTF-8, so the JSON text cannot hold
  // them. A bad id or version in one app costs the emulator's whole record, reported as "apps",
  // since a shortened list would look complete.
  const Case cases[] = {
      {"launcher path", [](Memory& m) { m.emulators["Pixel_8"].launched_from = "/Users/me/caf\xe9"; },
       {{"Pixel_8", "launched_from"}}},
      {"app id", [](Memory& m) { m.emulators["Pixel_8"].apps[1].id = "dev.\xff"; }, {{"Pixel_8", "apps"}}},
      {"app version", [](Memory& m) { m.emulators["Pixel_8"].apps[0].version = "2.\xff"; }, {{"Pixel_8", "apps"}}},
      {"emulator name", [](Memory& m) { m.emulators["bad\xff"] = m.emulators["Pixel_8"]; }, {{"bad\xff", "name"}}},
      {"failure name and text",
       [](Memory& m) {
         // Two failures are spoiled at once to show that one save can report several. "Other"
         // comes before "bad\xff" in the result because upper-case letters sort first.
         m.failures["bad\xff"] = Failure{1, "why"};
         m.failures["Other"] = Failure{2, "no \xff"};
       },
       {{"Other", "why"}, {"bad\xff", "name"}}},
  };
  for (const Case& c : cases) {
    Memory m = sample();
    c.spoil(m);
    auto saved = m.save(file);
    // Leaving a record out is still a successful save; the caller learns of it only through the
    // returned list.
    ASSERT_TRUE(saved) << c.what << ": " << saved.error().message;
    EXPECT_EQ(*saved, c.left_out) << c.what;
    // The file holds everything else, exactly as without the spoiled record.
    Memory expected = m;
    for (const LeftOut& l : c.left_out) {
      // "why" occurs only in failures, but "name" can mean either map, so the spoiled memory is
      // asked which one holds it. For "bad\xff" in the emulator case, failures has no such name
      // and the emulator is erased; in the failure case it is found and the failure goes.
      if (l.field == "why" || (l.field == "name" && m.failures.contains(l.name))) {
        expected.failures.erase(l.name);
      } else {
        expected.emulators.erase(l.name);
      }
    }
    EXPECT_EQ(Memory::load(file), expected) << c.what;
    // expected no longer holds a spoiled record, so its rendering is complete and must equal the
    // file the spoiled memory produced.
    EXPECT_EQ(testkit::read_file(file), expected.render().text) << c.what;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"devices.json"}) << c.what;
  }
  // Nothing left out: the sample's text exactly.
  auto saved = sample().save(file);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->empty());
  EXPECT_EQ(testkit::read_file(file), kSampleText);
}

TEST(MemoryFile, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  dir.file("devices.json/keep", "x");  // a folder where the file should be
  auto saved = sample().save(dir / "devices.json");
  ASSERT_FALSE(saved);
  // A file cannot be renamed over a folder, which the system reports as EISDIR. The temporary file
  // has been written by then, so save must remove it on this path; the next check looks for
  // leftovers.
  EXPECT_EQ(saved.error().os_error, EISDIR);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"devices.json"});
  // The folder in the way keeps its content: a failed save must not clear the place for itself.
  EXPECT_EQ(entries(dir / "devices.json"), std::vector<std::string>{"keep"});
}

TEST(MemoryFile, UnwritableFolderIsTheError) {
  TempDir dir;
  const fs::path folder = dir.dir("data");
  ::chmod(folder.c_str(), 0500);
  // Root ignores the mode bits, and the save would then succeed, so it runs without that
  // privilege. The outcome comes back as text, with "saved" standing for the case that must not
  // happen.
  const std::string got = testkit::run_without_dac_override([&] {
    auto saved = sample().save(folder / "devices.json");
    return saved ? std::string("saved") : saved.error().message;
  });
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(got, "Permission denied (os error 13)");
  EXPECT_TRUE(entries(folder).empty());
}

// A bug this guards against: every save wrote the one name `devices.tmp`, so two programs saving
// together renamed a file the other was still writing, and the next load read an empty memory.
TEST(MemoryFile, TwoWritersAndAReaderNeverSeeAMix) {
  TempDir dir;
  const fs::path file = dir / "devices.json";
  Memory first = sample();
  Memory second;
  for (int i = 0; i < 200; ++i) {
    Remembered r;
    // Two hundred emulators with twenty apps each make 4,000 app entries against the two in the
    // first memory. The texts differ greatly in length, so a mixture of both would not parse or
    // would equal neither.
    r.read_at_ms = i;
    r.apps.assign(20, RememberedApp{"com.example.app" + std::to_string(i), "1.0", i, false});
    second.emulators["avd-" + std::to_string(i)] = r;
  }
  // Without this save the reader could look before either writer had finished, find no file and
  // get an empty memory, which would count as mixed.
  ASSERT_TRUE(first.save(file));

  // Runs the saves in a child process and gives the parent its pid. The child leaves through
  // _exit, so it neither returns into the test nor runs the destructor that would remove the
  // shared folder.
  auto writer = [&](const Memory& m) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Each save syncs the file: a hundred each overlap thousands of times. Where syncs are
      // slow (a disk busy with other work) the writers stop after 20 s and at least ten saves,
      // which still overlap, so the case stays within its time limit.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Up to 100 saves: the first ten run whatever the time, and from then on the clock can end
      // the loop early.
      for (int i = 0; i < 100 && (i < 10 || std::chrono::steady_clock::now() < until); ++i) {
        if (!m.save(file)) ::_exit(1);
      }
      ::_exit(0);
    }
    return pid;
  };
  const pid_t a = writer(first);
  const pid_t b = writer(second);
  int loads = 0, mixed = 0;
  int status_a = -1, status_b = -1;
  bool done_a = false, done_b = false;
  while (!done_a || !done_b) {
    const Memory got = Memory::load(file);
    ++loads;
    // Both memories hold something, so an empty result, meaning a missing or refused file, counts
    // as mixed too.
    if (got != first && got != second) ++mixed;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended. The
    // flag stops a second wait on a child already collected, which would fail and never match the
    // pid.
    if (!done_a) done_a = ::waitpid(a, &status_a, WNOHANG) == a;
    if (!done_b) done_b = ::waitpid(b, &status_b, WNOHANG) == b;
  }
  // A status of 0 means a normal exit with code 0, so both a failed save, which exits with 1, and
  // death by a signal show up here.
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
  const Memory last = Memory::load(file);
  // Which writer finishes last is open, so either memory is right, but it must be a whole one.
  EXPECT_TRUE(last == first || last == second);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"devices.json"});
}

}  // namespace
}  // namespace quorvel::devices::memory
