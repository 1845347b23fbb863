// Updates end to end: a feed and archives served from a loopback server of the test's own,
// signed with a key the test made, installed into a temporary install folder with a restart that
// only records, and the job slot taken by jobs the test starts the way a scan or a clean-up does.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/updater.h"
#include "testkit.h"
#include "updater/http_server.h"
#include "updater/signing.h"

namespace quorvel::desktop::updater {
namespace updater_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::TarEntry;
using Route = testkit::LoopbackServer::Route;

// The server looks routes up by the exact path of the request, so the feed's address and its route
// must both be built from this constant; the same goes for the archive's path below.
constexpr std::string_view kFeedPath = "/update/latest.json";
constexpr std::string_view kArchivePath = "/update/quorvel.tar.gz";
const std::string kNewer = "99.1.0";

// Lists paths relative to `root`, a link as "name -> target". A set makes the order of the
// directory walk irrelevant. The iterator does not go into linked folders by default, so a link
// leading out shows up as one entry.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Works on the path's text alone. `fs::relative` would resolve links first and so report a
    // link under its target's name.
    auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.insert(rel);
  }
  return out;
}

// Waits up to 10 s for `done`; whether it held.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the last sleep, for a condition that came true during it.
  return done();
}

// The first two names are already in the old install folder and the third is not, so a good
// install has to both replace and add. Tests use entries 0 and 1 by index, so their order matters.
const std::vector<TarEntry> kGoodUpdate = {
    {TarEntry::file, "quorvel-desktop", "#!/bin/sh\nnew desktop\n", 0755},
    {TarEntry::file, "quorvel", "#!/bin/sh\nnew cli\n", 0755},
    {TarEntry::file, "quorvel-desktop-app", "#!/bin/sh\nnew program\n", 0755},
};

// A test decides what the loopback server answers, then runs the updater's own `check_update` or
// `install_update` with `seams_`, which point it at that server, the test's key and temporary
// folders. Hooks given to routes run on the server's threads, so what they share with the test
// needs a lock or an atomic.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StateSeams state_seams;
    // Read here, before the test's body runs, so another wait has to be set in a derived fixture's
    // constructor.
    state_seams.slot.deadline = slot_deadline_;
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), home_ / "data", state_seams);
    // A fatal failure in SetUp keeps the test's body from running, so no test meets an empty
    // `state_`.
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    install_dir_ = dir_.dir("prefix/lib/quorvel");
    dir_.file("prefix/lib/quorvel/quorvel-desktop", "old desktop");
    dir_.file("prefix/lib/quorvel/quorvel", "old cli");
    seams_.feed = server_.url(kFeedPath);
    seams_.pubkey = keys_.base64();
    // The loopback server speaks plain HTTP, which the transport refuses by default.
    seams_.transport.allow_http = true;
    seams_.install_dir = install_dir_;
    seams_.download_dir = dir_.dir("downloads");
    // Having no text means the restart worked; a text is the error the install replies with.
    seams_.restart = [this](const fs::path& dir) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      restarts_.push_back(dir);
      // Called with `mutex_` held, so a hook set here must not call `restarts()`: the mutex is not
      // recursive and would lock up.
      if (on_restart_) on_restart_();
      return std::nullopt;
    };
  }

  // Serves a feed offering `version` for this platform (or not), pointing at the archive.
  void serve_feed(const std::string& version, const std::optional<std::string>& notes = std::nullopt,
                  const std::string& signature = "", bool this_platform = true,
                  const core::Json& size = nullptr) {
    core::Json feed = {{"version", version}, {"pub_date", "2026-12-01T00:00:00Z"}};
    // Without notes the field is left out of the feed, not written as null.
    if (notes) feed["notes"] = *notes;
    // With `this_platform` false the feed is well formed but has its entry under another
    // platform's name.
    const std::string name = this_platform ? std::string(platform()) : "darwin-aarch64";
    feed["platforms"] = {{name, {{"url", server_.url(kArchivePath)}, {"signature", signature}}}};
    // `size` is JSON rather than a number so that a test can state one of the wrong type, such as
    // "large".
    if (!size.is_null()) feed["platforms"][name]["size"] = size;
    server_.route(std::string(kFeedPath), Route::text(200, feed.dump()));
  }

  // Writes `entries` as the archive, serves it and a feed with the signature `sign` gives.
  void publish(const std::vector<TarEntry>& entries,
               const std::function<std::string(const fs::path&)>& sign = nullptr,
               std::function<void()> before_body = nullptr) {
    // Every call writes to the same path, so a test that publishes in a loop replaces the archive
    // of the round before.
    const auto archive = dir_ / "served/update.tar.gz";
    fs::create_directories(archive.parent_path());
    testkit::write_tar_gz(archive, entries);
    // Signing comes after the archive is written and before it is served, so a `sign` function may
    // also change the file. The server takes its length when the request comes and states the
    // changed one.
    const std::string signature = sign ? sign(archive) : keys_.sign(archive);
    // The hook runs once the reply's head has been sent, and the body waits for it. Whatever it
    // does therefore happens while the install is still downloading.
    server_.route(std::string(kArchivePath), Route::of_file(archive, std::move(before_body)));
    // The feed carries the whole signature file's text as base64. It is kept so that a test can
    // serve another feed for the same archive.
    signature_ = testkit::to_base64(signature);
    serve_feed(kNewer, "Faster.", signature_);
  }

  // Folds two layers into one: whether the task ran to its end, and what the install itself
  // replied. Tests that `spawn` the install take the layers apart themselves.
  ops::TextResult<void> install() {
    auto outcome = app_.runtime().block_on(install_update(app_, seams_));
    if (!outcome) return outcome.error();
    return std::move(outcome).value();
  }

  // A check that fails still gives an UpdateInfo, with its `error` set. A missing outcome means
  // the task itself failed; that is recorded as a test failure, and an empty UpdateInfo lets the
  // test go on.
  UpdateInfo check() {
    auto outcome = app_.runtime().block_on(check_update(app_, seams_));
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? std::move(outcome).value() : UpdateInfo{};
  }

  std::size_t restarts() {
    std::lock_guard lock(mutex_);
    return restarts_.size();
  }

  // The install folder still holds the old program, and nothing was left beside it.
  void expect_unchanged() {
    // Starts at the parent folder, so a staging or backup folder left next to the install folder
    // would show as an extra name.
    EXPECT_EQ(tree_of(install_dir_.parent_path()),
              (std::set<std::string>{"quorvel", "quorvel/quorvel-desktop", "quorvel/quorvel"}));
    EXPECT_EQ(testkit::read_file(install_dir_ / "quorvel-desktop"), "old desktop");
    // Counts the restarts of the whole test, so this helper can't be used after an install that
    // succeeded.
    EXPECT_EQ(restarts(), 0u);
  }

  // Long enough that tests which make the install wait end by their own steps and not by this
  // limit.
  std::chrono::nanoseconds slot_deadline_ = 300s;
  std::string signature_;  // of the archive `publish` served last, as the feed gives it
  // `dir_` comes before `keys_`, which is made in it, and before `server_`. Members go in reverse
  // order, so the server has joined its threads, which may be sending a file from the folder,
  // before `dir_` goes.
  testkit::TempDir dir_;
  testkit::TempHome home_;
  testkit::KeyPair keys_{dir_ / "keys"};
  testkit::LoopbackServer server_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  fs::path install_dir_;
  UpdaterSeams seams_;
  // Guards `restarts_`, which the restart seam writes while an install runs.
  std::mutex mutex_;
  std::vector<fs::path> restarts_;
  std::function<void()> on_restart_;
};

// --- Checking ---

TEST_F(UpdaterTest, TheRunningVersionIsNoUpdate) {
  serve_feed(app_.config().version, "Old notes.");
  const auto info = check();
  EXPECT_EQ(info.current, "0.9.0");
  EXPECT_TRUE(info.enabled);
  EXPECT_EQ(info.available, std::nullopt);
  // The feed does have notes, but they are given only together with an offered version.
  EXPECT_EQ(info.notes, std::nullopt);
  EXPECT_EQ(info.error, std::nullopt);
  EXPECT_EQ(install().error(), "There is no update.");
  expect_unchanged();
}

TEST_F(UpdaterTest, ANewerVersionIsOfferedWithItsNotes) {
  serve_feed(kNewer, "Faster scans.");
  const auto info = check();
  EXPECT_EQ(info.available, kNewer);
  EXPECT_EQ(info.notes, "Faster scans.");
  EXPECT_EQ(info.error, std::nullopt);
  serve_feed("0.10.0");  // newer by number, older by text
  EXPECT_EQ(check().available, "0.10.0");
  // The feed is read afresh: the notes of the earlier one are not carried over.
  EXPECT_EQ(check().notes, std::nullopt);
}

// Every failed check still replies with the running version and updates on.
TEST_F(UpdaterTest, AFailedCheckRepliesWithItsError) {
  // The server is gone when the lambda returns, and its port is closed with it. The address is a
  // plain string and stays usable, now leading to a port where nothing listens.
  const std::string not_listening = [] {
    testkit::LoopbackServer gone;
    return gone.url(kFeedPath);
  }();
  // `serve` runs just before the check. `error_start` is the beginning of the expected text, since
  // the rest may come from the JSON reader or from libcurl.
  struct Case {
    std::function<void()> serve;
    std::string error_start;
  };
  // A repeated "version" is refused although either value would be newer. The 2 << 20 spaces make
  // 2097152 bytes, twice the limit of 1048576. The case that changes `seams_.feed` must stay last,
  // because any check after it would go to the closed port instead of the server.
  const std::vector<Case> cases = {
      {[&] { serve_feed(kNewer, std::nullopt, "sig", false); },
       "the update feed has no entry for " + std::string(platform())},
      {[&] { server_.route(std::string(kFeedPath), Route::text(200, "<html>not json</html>")); },
       "the update feed can't be read: "},
      {[&] { server_.route(std::string(kFeedPath), Route::text(200, R"({"version": 3})")); },
       "the update feed can't be read: \"version\" is integer `3`"},
      {[&] { server_.route(std::string(kFeedPath), Route::text(200, R"({"version": "99", "version": "98"})")); },
       "the update feed can't be read: "},
      {[&] { server_.route(std::string(kFeedPath), Route::text(404, "gone")); }, "cannot read the update feed: "},
      {[&] { server_.route(std::string(kFeedPath), Route::text(200, std::string(2 << 20, ' '))); },
       "cannot read the update feed: it is larger than 1048576 bytes"},
      {[&] { seams_.feed = not_listening; }, "cannot read the update feed: "},
  };
  for (const auto& c : cases) {
    c.serve();
    const auto info = check();
    EXPECT_EQ(info.current, "0.9.0");
    EXPECT_TRUE(info.enabled);
    EXPECT_EQ(info.available, std::nullopt);
    ASSERT_TRUE(info.error.has_value()) << c.error_start;
    // `rfind` from position 0 can match only at the start, so this asks whether the text begins
    // with `error_start`.
    EXPECT_EQ(info.error->rfind(c.error_start, 0), 0u) << *info.error;
    // libcurl names the milliseconds a failed connection took, which differ between the two reads.
    const std::regex took("after [0-9]+ ms");
    // The install reads the feed itself and must reply with the same text the check put in
    // `error`.
    EXPECT_EQ(std::regex_replace(install().error(), took, "after N ms"), std::regex_replace(*info.error, took, "after N ms"));
  }
  expect_unchanged();
}

// The program's own transport takes https addresses only.
TEST_F(UpdaterTest, PlainHttpIsRefusedUnlessATestAllowsIt) {
  serve_feed(kNewer);
  // A default Transport takes back the `allow_http` that SetUp turned on.
  seams_.transport = Transport{};
  const auto info = check();
  ASSERT_TRUE(info.error.has_value());
  EXPECT_EQ(info.error->rfind("cannot read the update feed: ", 0), 0u) << *info.error;
  // The server keeps the head of any full request before it answers, so an empty list shows the
  // refusal came before a request was sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, ARedirectToPlainHttpIsNotFollowed) {
  server_.route(std::string(kFeedPath), Route::redirect(server_.url("/moved.json")));
  server_.route("/moved.json", Route::text(200, R"({"version": "99.0.0", "platforms": {}})"));
  const auto info = check();
  ASSERT_TRUE(info.error.has_value());
  EXPECT_EQ(info.error->rfind("cannot read the update feed: ", 0), 0u) << *info.error;
  // The error alone would not show whether the second address was asked for; the kept heads do.
  for (const auto& head : server_.requests()) EXPECT_EQ(head.find("/moved.json"), std::string::npos);
}

// Both checks are inside the server at once: neither waits for the other.
TEST_F(UpdaterTest, TwoChecksRunAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  serve_feed(kNewer, "n");
  // The url and signature are not usable ones. A check offers the version without fetching the
  // archive or reading its signature; that is left to the install.
  core::Json feed = {{"version", kNewer}, {"platforms", {{std::string(platform()), {{"url", "u"}, {"signature", "s"}}}}}};
  auto route = Route::text(200, feed.dump());
  route.before_body = [&] {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    // Waiting lets go of the lock, so the second request's hook can enter and raise the count to
    // 2, which frees both. The 10 s bound keeps the test from hanging if no second request comes.
    cv.wait_for(lock, 10s, [&] { return inside == 2; });
  };
  server_.route(std::string(kFeedPath), route);
  auto first = app_.runtime().spawn(check_update(app_, seams_));
  auto second = app_.runtime().spawn(check_update(app_, seams_));
  auto a = std::move(first).wait();
  auto b = std::move(second).wait();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->available, kNewer);
  EXPECT_EQ(b->available, kNewer);
  EXPECT_EQ(inside, 2);
}

TEST_F(UpdaterTest, TheCommandsReplyThroughTheDispatcher) {
  dispatch::Dispatcher dispatcher(app_);
  bind_updater_commands(dispatcher, seams_);
  serve_feed(app_.config().version);
  std::mutex m;
  std::vector<shell::Reply> replies;
  // Replies may come from other threads, hence the lock. A reply is stored before the empty task
  // is posted, so it is already counted when that task's turn comes in the app's loop.
  auto call = [&](std::string_view name) {
    ASSERT_TRUE(dispatcher.dispatch(name, "{}", "main", shell::Resolver([&](shell::Reply r) {
                                      std::lock_guard lock(m);
                                      replies.push_back(std::move(r));
                                      app_.post([] {});
                                    })));
  };
  call("check_update");
  call("install_update");
  ASSERT_TRUE(app_.run_until([&] {
    std::lock_guard lock(m);
    return replies.size() == 2;
  }));
  // The two commands may finish in either order, so the replies are compared as a set, with a
  // prefix that tells a success from an error.
  std::set<std::string> texts;
  for (const auto& r : replies) texts.insert((r.ok() ? "ok " : "error ") + r.text());
  EXPECT_EQ(texts, (std::set<std::string>{
                       R"(ok {"current":"0.9.0","enabled":true,"available":null,"notes":null,"error":null})",
                       "error There is no update."}));
}

// --- Installing ---

TEST_F(UpdaterTest, AGoodUpdateReplacesTheFolderAndRestartsOnce) {
  publish(kGoodUpdate);
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(tree_of(install_dir_.parent_path()),
            (std::set<std::string>{"quorvel", "quorvel/quorvel-desktop", "quorvel/quorvel", "quorvel/quorvel-desktop-app"}));
  EXPECT_EQ(testkit::read_file(install_dir_ / "quorvel-desktop"), kGoodUpdate[0].data);
  EXPECT_EQ(testkit::read_file(install_dir_ / "quorvel"), kGoodUpdate[1].data);
  // Compares the whole list, so both the count of one and the folder passed to the restart are
  // checked.
  EXPECT_EQ(restarts_, std::vector<fs::path>{install_dir_});
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  bool asked_for_bytes = false;
  for (const auto& head : server_.requests()) {
    // A head begins with its request line, "GET /update/quorvel.tar.gz HTTP/1.1", so a match at 0
    // picks out the archive's requests and passes over the feed's.
    if (head.find(std::string("GET ") + std::string(kArchivePath)) != 0) continue;
    // The line ends on both sides make this match one whole header, not a longer list of types
    // that happens to contain it.
    asked_for_bytes = head.find("\r\nAccept: application/octet-stream\r\n") != std::string::npos;
  }
  EXPECT_TRUE(asked_for_bytes);
  // An install that succeeded must also give the job slot back.
  EXPECT_FALSE(state_->busy.with([](const auto& slot) { return slot.has_value(); }));
}

TEST_F(UpdaterTest, TheLegacySignatureFormInstallsToo) {
  publish(kGoodUpdate, [&](const fs::path& f) { return keys_.sign(f, true); });
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(restarts(), 1u);
}

TEST_F(UpdaterTest, AnUntrustedCommentChangedStillInstalls) {
  publish(kGoodUpdate, [&](const fs::path& f) {
    auto text = keys_.sign(f);
    // Puts a new first line in place of the old one and keeps all after the first '\n', so the
    // signature, the trusted comment and the global signature stay as signed.
    return "untrusted comment: edited on the way\n" + text.substr(text.find('\n') + 1);
  });
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(restarts(), 1u);
}

// Each archive is refused before it changes anything; nothing lands outside the install folder.
TEST_F(UpdaterTest, RefusedUpdatesLeaveTheProgramAsItWas) {
  const testkit::KeyPair other(dir_ / "other-keys");
  using Sign = std::function<std::string(const fs::path&)>;
  const Sign by_other = [&](const fs::path& f) { return other.sign(f); };
  // The signature is sound and from the right key, but for another file, so the key id passes and
  // the bytes do not.
  const Sign of_other_bytes = [&](const fs::path&) {
    const auto decoy = dir_.file("decoy", "other bytes");
    return keys_.sign(decoy);
  };
  const Sign trusted_changed = [&](const fs::path& f) {
    auto text = keys_.sign(f);
    // The search starts at the end of the first line because "untrusted comment: " contains
    // "trusted comment: " and would match there.
    const auto start = text.find("trusted comment: ", text.find('\n'));
    return text.substr(0, start) + "trusted comment: timestamp:1\tfile:other" + text.substr(text.find('\n', start));
  };
  const Sign truncated = [&](const fs::path& f) {
    const auto bytes = testkit::read_file(f);
    // The last 20 bytes are cut off before signing, so the signature fits the damaged file and the
    // refusal has to come from the unpacking.
    testkit::write_file(f, bytes.substr(0, bytes.size() - 20));
    return keys_.sign(f);
  };
  struct Case {
    std::vector<TarEntry> entries;
    Sign sign;
    std::string error;
  };
  const std::string unpack = "cannot install the update: the update can't be unpacked: ";
  // The archives with bad names begin with a good entry, so the bad one is met after a file that
  // could already have been unpacked. In the last case a link to /etc is followed by a file whose
  // path goes through it.
  std::vector<Case> cases = {
      {kGoodUpdate, by_other, "the update is signed by another key"},
      {kGoodUpdate, of_other_bytes, "the update's signature does not match it"},
      {kGoodUpdate, trusted_changed, "the update's trusted comment is not signed by its key"},
      {kGoodUpdate, truncated, unpack},
      {{kGoodUpdate[0], {TarEntry::file, "../x", "evil"}}, nullptr, unpack + "it holds the name \"../x\""},
      {{kGoodUpdate[0], {TarEntry::file, (dir_ / "abs").string(), "evil"}}, nullptr,
       unpack + "it holds the name \"" + (dir_ / "abs").string() + "\""},
      {{kGoodUpdate[0], {TarEntry::symlink, "etc", "/etc"}, {TarEntry::file, "etc/quorvel-evil", "x"}}, nullptr,
       unpack + "\"etc\" is a link that leads out"},
  };
  for (const auto& c : cases) {
    // A null `sign` makes `publish` use the test's own key, so those archives pass the signature
    // check and are judged by their content.
    publish(c.entries, c.sign);
    auto done = install();
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << done.error();
    expect_unchanged();
  }
  // Where "../x" would land depends on the folder it is unpacked in: from "downloads" it is this
  // path, from the install folder it is "prefix/lib/x", checked below.
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "abs"));
  EXPECT_FALSE(fs::exists("/etc/quorvel-evil"));
  EXPECT_FALSE(fs::exists(dir_ / "prefix/lib/x"));
}

TEST_F(UpdaterTest, AMissingOrBadSignatureInstallsNothing) {
  publish(kGoodUpdate);
  // Replaces the feed alone; the good archive is still served, so the signature is the one thing
  // that can stop the install.
  serve_feed(kNewer, std::nullopt, "");
  EXPECT_EQ(install().error(), "the update's signature can't be read: it is not a signature file");
  serve_feed(kNewer, std::nullopt, "!!");
  EXPECT_EQ(install().error(), "the update's signature can't be read: it is not base64 text");
  expect_unchanged();
}

TEST_F(UpdaterTest, AnArchiveThatIsNotThereInstallsNothing) {
  publish(kGoodUpdate);
  // The feed and its signature stay good. The body of a 404 must be reported as a failed download,
  // not taken for the archive.
  server_.route(std::string(kArchivePath), Route::text(404, "no"));
  auto done = install();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind("cannot download the update: ", 0), 0u) << done.error();
  expect_unchanged();
}

// A server that sent an archive without end used to fill the temporary folder (up to 4 GiB),
// and one that trickled kept the install waiting with no end: the download is bounded by the
// size the feed states, by a ceiling and by an overall time, the install answers within them,
// and nothing is left in the download folder.
TEST_F(UpdaterTest, ABrokenServerIsGivenUpOnWithinTheBounds) {
  // Sends 64 KiB at a time, so 16 chunks fill the 1 MiB ceiling set below and the next goes past
  // it. `send` turns false when the client hangs up, which ends the loop and the server's thread.
  const auto endless = Route::streamed([](const Route::Send& send) {
    const std::string chunk(64 * 1024, 'x');
    while (send(chunk)) {
    }
  });
  // One byte every 50 ms is about 40 bytes in the 2 s allowed, far below any size limit, so the
  // overall time is what must end it.
  const auto trickling = Route::streamed([](const Route::Send& send) {
    while (send("x")) std::this_thread::sleep_for(50ms);
  });
  seams_.transport.max_archive_bytes = 1 << 20;
  seams_.transport.download_timeout = 2s;
  struct Case {
    std::string what;
    Route archive;
    core::Json size;
    std::string error;
  };
  // The lower of the feed's size and the ceiling holds: 100000 is below 1048576 and wins, while 1
  // << 40 is above it and the ceiling stays. Streamed answers state no Content-Length, so the
  // bytes have to be counted as they come.
  const Case cases[] = {
      {"endless, no size stated", endless, nullptr, "cannot download the update: it is larger than 1048576 bytes"},
      {"endless, a size stated", endless, 100000, "cannot download the update: it is larger than 100000 bytes"},
      {"endless, a size past the ceiling", endless, std::uint64_t{1} << 40,
       "cannot download the update: it is larger than 1048576 bytes"},
      {"trickling", trickling, nullptr, "cannot download the update: Operation timed out after"},
  };
  // Publishing once is enough: the loop serves new feeds with the `signature_` kept here and puts
  // its own answer in the archive's place.
  publish(kGoodUpdate);
  for (const auto& c : cases) {
    serve_feed(kNewer, std::nullopt, signature_, true, c.size);
    server_.route(std::string(kArchivePath), c.archive);
    const auto start = std::chrono::steady_clock::now();
    auto done = install();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << c.what << ": " << done.error();
    // Well above the 2 s download limit, to leave room for a slow machine, yet far below a wait
    // without end.
    EXPECT_LT(took, 15s) << c.what;
    EXPECT_EQ(tree_of(*seams_.download_dir), std::set<std::string>{}) << c.what;
    expect_unchanged();
  }
}

// A server that states a longer body than the feed does is refused before the body comes.
TEST_F(UpdaterTest, TheFeedsSizeBoundsTheDownloadAndAnExactSizeInstalls) {
  publish(kGoodUpdate);
  const auto length = fs::file_size(dir_ / "served/update.tar.gz");
  // The server states the file's true length, which is one byte more than this feed allows.
  serve_feed(kNewer, std::nullopt, signature_, true, length - 1);
  EXPECT_EQ(install().error(), "cannot download the update: it is larger than " + std::to_string(length - 1) + " bytes");
  expect_unchanged();
  serve_feed(kNewer, std::nullopt, signature_, true, "large");
  EXPECT_EQ(install().error(), "the update feed can't be read: \"size\" is not a number of bytes");
  serve_feed(kNewer, std::nullopt, signature_, true, length);
  // A size equal to the archive's length is within the bound, so the limit itself is allowed.
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(restarts(), 1u);
}

// --- The job slot ---

// A scan holding the slot when the install starts is cancelled and the install goes on after it.
TEST_F(UpdaterTest, AScanHoldingTheSlotIsCancelled) {
  publish(kGoodUpdate);
  auto token = state_->begin(Job::Scan);
  ASSERT_TRUE(token);
  // Plays the scan: it gives the slot up only after it sees its token cancelled. If the install
  // did not cancel it, both would wait until the slot's 300 s were over.
  std::thread scan([&] {
    while (!token->is_cancelled()) std::this_thread::sleep_for(5ms);
    state_->end();
  });
  auto done = install();
  // Joined before the assertion, which may leave the test: destroying a thread that is still
  // joinable ends the whole program.
  scan.join();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_EQ(restarts(), 1u);
}

// A job the user starts while the archive downloads keeps the slot until it ends: the program
// is neither replaced nor restarted under it.
TEST_F(UpdaterTest, AJobStartedDuringTheDownloadEndsBeforeTheInstall) {
  std::atomic<bool> took{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> ended_at_restart{false};
  // The archive's body is held until this hook returns, so the job has the slot before the
  // download can finish.
  publish(kGoodUpdate, nullptr, [&] { took = static_cast<bool>(state_->begin(Job::Other)); });
  on_restart_ = [&] { ended_at_restart = ended.load(); };
  auto installing = app_.runtime().spawn(install_update(app_, seams_));
  ASSERT_TRUE(eventually([&] { return took.load(); }));
  // The `waiting` line is filled while the install waits for the slot, so this shows the download
  // is over and the wait has begun.
  ASSERT_TRUE(eventually([&] { return !state_->waiting.with([](const auto& line) { return line.empty(); }); }));
  // Gives an install that does not respect the slot time to go on, so that the checks below would
  // catch it.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(installing.done());
  expect_unchanged();
  // Set before the slot is released. A restart that rightly comes after the release must then see
  // true, and one that comes too early sees false.
  ended = true;
  state_->end();
  auto done = std::move(installing).wait();
  ASSERT_TRUE(done && *done) << (done ? done->error() : done.error());
  EXPECT_TRUE(ended_at_restart);
  EXPECT_EQ(restarts(), 1u);
}

// The user's `cancel` reaches an install waiting for the slot: it installs nothing.
TEST_F(UpdaterTest, AnInstallCancelledWhileWaitingInstallsNothing) {
  std::atomic<bool> took{false};
  publish(kGoodUpdate, nullptr, [&] { took = static_cast<bool>(state_->begin(Job::Other)); });
  auto installing = app_.runtime().spawn(install_update(app_, seams_));
  ASSERT_TRUE(eventually([&] { return took.load(); }));
  ASSERT_TRUE(eventually([&] { return !state_->waiting.with([](const auto& line) { return line.empty(); }); }));
  // The cancel must come before `end`: with the slot freed first, the install could take it and
  // finish before the cancel reached it.
  state_->cancel();
  state_->end();
  auto done = std::move(installing).wait();
  // The task itself ran to its end; the cancellation is the install's own reply, one layer further
  // in.
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error(), "operation was cancelled");
  expect_unchanged();
  EXPECT_FALSE(state_->busy.with([](const auto& slot) { return slot.has_value(); }));
}

// A restart that can't start the new program is the reply, and the slot is free again.
TEST_F(UpdaterTest, ARestartThatFailsIsTheReply) {
  publish(kGoodUpdate);
  seams_.restart = [](const fs::path&) -> std::optional<std::string> { return "cannot restart: No such file"; };
  EXPECT_EQ(install().error(), "cannot restart: No such file");
  // The restart comes after the folder was replaced, and its failure does not bring the old files
  // back.
  EXPECT_EQ(testkit::read_file(install_dir_ / "quorvel-desktop"), kGoodUpdate[0].data);
  EXPECT_FALSE(state_->busy.with([](const auto& slot) { return slot.has_value(); }));
}

class UpdaterShortWaitTest : public UpdaterTest {
 protected:
  // Set in the constructor because the base's SetUp, which hands the value to the state, runs
  // after it.
  UpdaterShortWaitTest() { slot_deadline_ = 300ms; }
};

// A clean-up that started during the download and holds the slot past the wait: the install
// replies the slot's text and changes nothing.
TEST_F(UpdaterShortWaitTest, ASlotNotHadInTimeInstallsNothing) {
  std::atomic<bool> took{false};
  publish(kGoodUpdate, nullptr, [&] { took = static_cast<bool>(state_->begin(Job::Other)); });
  // The job is begun by the archive's hook, so the install finds the slot taken after the download
  // and gives up after 300 ms.
  EXPECT_EQ(install().error(), "Another scan or cleanup is still running.");
  EXPECT_TRUE(took);
  expect_unchanged();
  state_->end();
}

TEST_F(UpdaterShortWaitTest, AJobHoldingTheSlotAtTheStartMeansNoDownload) {
  publish(kGoodUpdate);
  // Taken before the install starts, and by Job::Other: unlike a scan, it is not cancelled to make
  // room, so the install waits its 300 ms and gives up.
  ASSERT_TRUE(state_->begin(Job::Other));
  EXPECT_EQ(install().error(), "Another scan or cleanup is still running.");
  // The feed may have been read, but no request for the archive may have reached the server.
  for (const auto& head : server_.requests()) EXPECT_EQ(head.find(std::string(kArchivePath)), std::string::npos);
  expect_unchanged();
  state_->end();
}

}  // namespace updater_test
}  // namespace quorvel::desktop::updater
