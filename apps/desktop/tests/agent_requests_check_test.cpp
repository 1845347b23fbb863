// The agent-request intake's one look, on the real application state over a temporary home:
// requests written by the real `quorvel mcp` and by `requests::submit`, the real unattended scan,
// and injected times. What is taken, merged, held back, discarded, offered and notified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

#include "agent_requests_home.h"
#include "desk_kit.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/desktop/agent_requests.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/ops/requests.h"

namespace quorvel::desktop::agent_requests {
namespace agent_requests_check_test {
namespace {

namespace fs = std::filesystem;
using requests_home::waiting_files;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// The desktop program over the home, with the intake's two times and an injected clock that
// starts ten minutes ahead, so requests written now are already in its past.
struct Desk {
  Desk(const requests_home::Home& h, const std::function<void(Settings&)>& more) : home(h) {
    state = desk_kit::start(app, h.home, h.data(), {h.home}, more);
  }

  // One look at `t0 + at`; the main loop's work is run after it.
  void check_at(std::int64_t at) {
    seams.now_ms = [t = t0 + at] { return t; };
    check(app, last_take, last_notice, seams);
    app.run_pending();
  }

  // A request written as the agent server writes it, dated `at_ms` (now when none).
  void submit(std::string_view client, const std::vector<fs::path>& paths,
              std::optional<std::int64_t> at_ms = std::nullopt) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    auto made = ops::requests::submit(home.data(), {home.home}, client, texts, "done with it",
                                      at_ms.value_or(core::time::now_ms()));
    EXPECT_TRUE(made) << (made ? "" : made.error());
  }

  std::optional<Offer> offer() {
    return state->offer.with([](const std::optional<Offer>& o) { return o; });
  }
  void put_offer(std::optional<Offer> offer) {
    state->offer.with([&](std::optional<Offer>& o) { o = std::move(offer); });
  }
  std::size_t offer_events() const {
    const auto events = app.events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const shell::SentEvent& e) {
      return e.event == "offer-ready" && e.payload == "null";
    }));
  }
  std::size_t scans() const {
    const auto events = app.events();
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const shell::SentEvent& e) { return e.event == "report-changed"; }));
  }
  // The bytes the kept report gives the item or worktree at `path`.
  std::uint64_t bytes_of(const fs::path& path) {
    return state->scan.with([&](const std::optional<scan::ScanOutput>& out) -> std::uint64_t {
      const auto& r = out.value().report;
      for (const auto* rows : {&r.artifacts, &r.scratch, &r.caches}) {
        for (const auto& row : *rows) {
          if (row.path == path) return row.bytes;
        }
      }
      for (const auto& w : r.worktrees) {
        if (w.path == path) return w.bytes.value_or(0);
      }
      ADD_FAILURE() << path << " is not in the report";
      return 0;
    });
  }
  // What the kept report says when an item is missing from it: its items and its problems.
  std::string why() {
    return state->scan.with([&](const std::optional<scan::ScanOutput>& out) {
      if (!out) return std::string("no report kept; ") + std::to_string(scans()) + " scans";
      std::string text = "items:";
      const auto& r = out->report;
      for (const auto* rows : {&r.artifacts, &r.scratch, &r.caches}) {
        for (const auto& row : *rows) text += " " + row.path.string();
      }
      text += "\nissues:";
      for (const auto& issue : r.issues) text += "\n  " + issue;
      return text;
    });
  }
  std::int64_t report_at() {
    return state->scan.with([](const std::optional<scan::ScanOutput>& out) { return out.value().report.generated_at_ms; });
  }

  const requests_home::Home& home;
  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  std::int64_t last_take = 0;
  std::int64_t last_notice = 0;
  std::int64_t at = 0;  // a test's own count of time past `t0`
  const std::int64_t t0 = core::time::now_ms() + 10 * kMinute;
  Seams seams;
};

Offer other_offer(OfferSource source) {
  Offer o;
  o.source = source;
  o.label = "from elsewhere";
  o.paths = {"/elsewhere"};
  return o;
}

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "sysroot");
    fs::create_directories(tmp_.path() / "tmpdir");
    home_ = requests_home::make(tmp_.path() / "home");
    requests_home::write_settings(home_.data(), {home_.home});
  }

  // Runs `body` in a child that sees only its own processes, with HOME the temporary home and
  // the system root a temporary one, on a desk whose settings `more` changes after loading.
  void in_desk(const std::function<void(Desk&)>& body, const std::function<void(Settings&)>& more = {}) {
    testkit::check_with_own_processes([&] {
      testkit::ScopedEnv home_env("HOME", home_.home.c_str());
      testkit::ScopedEnv xdg_env("XDG_DATA_HOME", nullptr);
      testkit::ScopedEnv tmp_env("TMPDIR", (tmp_.path() / "tmpdir").c_str());
      const fs::path system_root = core::path::system_root();
      core::path::set_system_root(tmp_.path() / "sysroot");
      {
        Desk desk(home_, more);
        body(desk);
      }
      core::path::set_system_root(system_root);
    });
  }

  // A policy file of the organisation under the temporary system root.
  void force_policy(std::string_view json) {
    const fs::path dir = tmp_.path() / "sysroot/etc/quorvel/policies/managed";
    fs::create_directories(dir);
    for (fs::path p = dir; p != tmp_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    testkit::write_file(dir / "policy.json", json);
    ::chmod((dir / "policy.json").c_str(), 0644);
  }

  testkit::TempDir tmp_{"quorvel-agent-requests"};
  requests_home::Home home_;
};

TEST_F(Intake, HiddenEntriesAloneAreNothingWaiting) {
  testkit::write_file(home_.data() / "requests/.DS_Store", "finder");
  // Even where requests would be discarded, a hidden file is not a request.
  for (bool onboarded : {true, false}) {
    in_desk(
        [&](Desk& d) {
          d.check_at(0);
          EXPECT_EQ(waiting_files(home_.data()), std::vector<std::string>{".DS_Store"});
          EXPECT_EQ(d.last_take, 0);
          EXPECT_EQ(d.scans(), 0u);
          EXPECT_FALSE(d.offer());
        },
        [&](Settings& s) { s.onboarded = onboarded; });
  }
}

TEST_F(Intake, OneIntakeOffersEachItemOnceWithTheAgentsInByteOrder) {
  // From the real server: a-agent asks for a build folder.
  EXPECT_NE(requests_home::ask_through_server(home_.home, "a-agent", {home_.modules[1]}).find("Sent to " QUORVEL_DESKTOP_PROGRAM),
            std::string::npos);
  in_desk([&](Desk& d) {
    // b-agent asks twice for the same cache, once with a build folder beside it.
    d.submit("b-agent", {home_.pip});
    d.submit("b-agent", {home_.pip, home_.modules[0]});
    d.check_at(0);

    EXPECT_TRUE(waiting_files(home_.data()).empty());
    EXPECT_EQ(d.last_take, d.t0);
    const auto offer = d.offer();
    ASSERT_TRUE(offer) << d.why();
    EXPECT_EQ(offer->source, OfferSource::agent);
    EXPECT_EQ(offer->label, "a-agent, b-agent");
    EXPECT_EQ(std::set<fs::path>(offer->paths.begin(), offer->paths.end()),
              (std::set<fs::path>{home_.pip, home_.modules[0], home_.modules[1]}));
    EXPECT_EQ(offer->paths.size(), 3u);
    EXPECT_TRUE(offer->worktrees.empty());
    EXPECT_TRUE(offer->sessions.empty());
    EXPECT_TRUE(offer->batches.empty());
    EXPECT_EQ(offer->at_ms, d.t0);
    EXPECT_EQ(offer->scan_at_ms, d.report_at());
    EXPECT_EQ(offer->bytes, d.bytes_of(home_.pip) + d.bytes_of(home_.modules[0]) + d.bytes_of(home_.modules[1]));
    EXPECT_GT(d.bytes_of(home_.pip), 0u);

    EXPECT_EQ(d.scans(), 1u);
    EXPECT_EQ(d.offer_events(), 1u);
    const auto sent = d.app.notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "Quorvel");
    EXPECT_EQ(sent[0].body, "An agent asked to clean 3 items · click to look");
    EXPECT_EQ(d.last_notice, d.t0);
  });
}

TEST_F(Intake, ASecondIntakeMergesTheUntakenOfferAgainstTheNewReport) {
  in_desk([&](Desk& d) {
    d.submit("b-agent", {home_.modules[0], home_.modules[1], home_.worktree});
    d.check_at(0);
    ASSERT_TRUE(d.offer()) << d.why();
    EXPECT_EQ(d.offer()->worktrees, std::vector<fs::path>{home_.worktree});

    // The user removed one of them meanwhile; another agent asks for something else.
    fs::remove_all(home_.modules[0]);
    d.submit("a-agent", {home_.modules[2]});
    d.check_at(kMinute);

    const auto offer = d.offer();
    ASSERT_TRUE(offer) << d.why();
    EXPECT_EQ(offer->label, "a-agent");
    EXPECT_EQ(offer->paths, (std::vector<fs::path>{home_.modules[2], home_.modules[1]}));
    EXPECT_EQ(offer->worktrees, std::vector<fs::path>{home_.worktree});
    EXPECT_EQ(offer->bytes, d.bytes_of(home_.modules[2]) + d.bytes_of(home_.modules[1]) + d.bytes_of(home_.worktree));
    EXPECT_EQ(offer->at_ms, d.t0 + kMinute);
    EXPECT_EQ(offer->scan_at_ms, d.report_at());
    EXPECT_EQ(d.offer_events(), 2u);
  });
}

TEST_F(Intake, RequestsWaitWhileSomethingStandsInTheWay) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> block;
    std::function<void(Desk&)> unblock;
    std::int64_t wait = kMinute;  // from the first look to the second
  };
  const std::vector<Case> cases = {
      {"a take 30 s ago", [](Desk& d) { d.last_take = d.t0 + d.at - 30'000; }, [](Desk&) {}, 30'000},
      {"a ready offer", [](Desk& d) { d.put_offer(other_offer(OfferSource::ready)); },
       [](Desk& d) { d.put_offer(std::nullopt); }},
      {"a rules offer", [](Desk& d) { d.put_offer(other_offer(OfferSource::rules)); },
       [](Desk& d) { d.put_offer(std::nullopt); }},
      {"a job in the slot", [](Desk& d) { ASSERT_TRUE(d.state->begin(Job::Other)); }, [](Desk& d) { d.state->end(); }},
      {"a preview", [](Desk& d) { d.state->add_plan({}); },
       [](Desk& d) { d.state->plans.with([](auto& plans) { plans.clear(); }); }},
  };
  in_desk([&](Desk& d) {
    for (const auto& c : cases) {
      d.at += kMinute;
      d.last_take = 0;
      d.put_offer(std::nullopt);
      c.block(d);
      d.submit("a-agent", {home_.modules[0]});
      const std::size_t scans = d.scans();
      d.check_at(d.at);
      EXPECT_EQ(waiting_files(home_.data()).size(), 1u) << c.name;
      EXPECT_EQ(d.scans(), scans) << c.name;

      c.unblock(d);
      d.at += c.wait;
      d.check_at(d.at);
      EXPECT_TRUE(waiting_files(home_.data()).empty()) << c.name;
      EXPECT_EQ(d.scans(), scans + 1) << c.name;
      ASSERT_TRUE(d.offer()) << c.name << "\n" << d.why();
      EXPECT_EQ(d.offer()->paths, std::vector<fs::path>{home_.modules[0]}) << c.name;
    }
  });
}

TEST_F(Intake, ARequestADayOldByTheTimeItIsTakenIsDroppedUnused) {
  in_desk([&](Desk& d) {
    d.put_offer(other_offer(OfferSource::ready));
    d.submit("a-agent", {home_.modules[0]}, d.t0 - kDay + 30'000);
    d.check_at(0);
    EXPECT_EQ(waiting_files(home_.data()).size(), 1u);

    d.put_offer(std::nullopt);  // the interface took it
    d.check_at(kMinute);
    EXPECT_TRUE(waiting_files(home_.data()).empty());
    EXPECT_EQ(d.scans(), 0u);
    EXPECT_FALSE(d.offer());
    EXPECT_EQ(d.offer_events(), 0u);
  });
}

TEST_F(Intake, AWorktreeOfUnknownSizeIsOfferedWithoutBytes) {
  in_desk([&](Desk& d) {
    d.submit("a-agent", {home_.unmeasured});
    d.check_at(0);
    const auto offer = d.offer();
    ASSERT_TRUE(offer) << d.why();
    EXPECT_TRUE(offer->paths.empty());
    EXPECT_EQ(offer->worktrees, std::vector<fs::path>{home_.unmeasured});
    EXPECT_EQ(offer->bytes, 0u);
  });
}

TEST_F(Intake, IntakesWithinTenMinutesNotifyOnce) {
  in_desk([&](Desk& d) {
    for (int i = 0; i < 3; ++i) {
      d.submit("a-agent", {home_.modules[static_cast<std::size_t>(i)]});
      d.check_at(i * kMinute);
    }
    EXPECT_EQ(d.offer_events(), 3u);
    EXPECT_EQ(d.scans(), 3u);
    EXPECT_EQ(d.app.notifications().size(), 1u);
    EXPECT_EQ(d.offer()->paths.size(), 3u);

    // Ten minutes after the first notification the next intake notifies again.
    d.submit("a-agent", {home_.pip});
    d.check_at(10 * kMinute);
    const auto sent = d.app.notifications();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "An agent asked to clean 4 items · click to look");
  });
}

TEST_F(Intake, RequestsNotAllowedAreRemovedAtTheNextLook) {
  struct Case {
    const char* name;
    std::function<void()> before_start;
    std::function<void(Settings&)> settings;
  };
  const std::vector<Case> cases = {
      {"policy forbids", [&] { force_policy(R"({"AllowAgentRequests": false})"); }, {}},
      {"not onboarded", {}, [](Settings& s) { s.onboarded = false; }},
      {"no folder", {}, [](Settings& s) { s.roots.clear(); }},
      {"settings unreadable", [&] { testkit::write_file(home_.data() / "settings.json", "{not json"); }, {}},
  };
  for (const auto& c : cases) {
    requests_home::write_settings(home_.data(), {home_.home});
    fs::remove_all(tmp_.path() / "sysroot/etc");
    if (c.before_start) c.before_start();
    in_desk(
        [&](Desk& d) {
          d.submit("a-agent", {home_.modules[0]});
          d.submit("b-agent", {home_.modules[1]});
          // Within a minute of a take: discarding does not wait for the spacing.
          d.last_take = d.t0 - 1'000;
          d.check_at(0);
          EXPECT_TRUE(waiting_files(home_.data()).empty()) << c.name;
          EXPECT_EQ(d.last_take, d.t0 - 1'000) << c.name;
          EXPECT_EQ(d.last_notice, 0) << c.name;
          EXPECT_EQ(d.scans(), 0u) << c.name;
          EXPECT_FALSE(d.offer()) << c.name;
          EXPECT_EQ(d.offer_events(), 0u) << c.name;
          EXPECT_TRUE(d.app.notifications().empty()) << c.name;
        },
        [&](Settings& s) {
          s.onboarded = true;
          if (c.settings) c.settings(s);
        });
  }
}

TEST_F(Intake, AJobTakingTheSlotBeforeTheScanDropsTheRequestsAndKeepsTheOffer) {
  in_desk([&](Desk& d) {
    d.submit("a-agent", {home_.modules[0]});
    d.check_at(0);
    const auto earlier = d.offer();
    ASSERT_TRUE(earlier) << d.why();

    d.submit("b-agent", {home_.modules[1]});
    d.seams.before_scan = [&] { ASSERT_TRUE(d.state->begin(Job::Other)); };
    d.check_at(kMinute);
    d.state->end();
    EXPECT_TRUE(waiting_files(home_.data()).empty());
    EXPECT_EQ(d.offer(), earlier);
    EXPECT_EQ(d.offer_events(), 1u);
    EXPECT_EQ(d.scans(), 1u);
  });
}

TEST_F(Intake, NothingLeftOfTheRequestsMeansNoOffer) {
  in_desk([&](Desk& d) {
    d.submit("a-agent", {home_.modules[0]});
    d.check_at(0);
    ASSERT_TRUE(d.offer()) << d.why();

    // A project's source folder is no item of the report; the earlier offer's folder is gone.
    fs::create_directories(home_.code / "app1/src");
    d.submit("a-agent", {home_.code / "app1/src"});
    fs::remove_all(home_.modules[0]);
    d.check_at(kMinute);
    EXPECT_TRUE(waiting_files(home_.data()).empty());
    EXPECT_EQ(d.scans(), 2u);
    EXPECT_FALSE(d.offer());  // the earlier agent offer went with the scan
    EXPECT_EQ(d.offer_events(), 1u);
    EXPECT_EQ(d.app.notifications().size(), 1u);
  });
}

TEST_F(Intake, TheThreadLooksAfterEachPollUntilAskedToStop) {
  using namespace std::chrono_literals;
  in_desk([&](Desk& d) {
    d.submit("a-agent", {home_.modules[0]});
    Seams seams;
    seams.poll = 50ms;
    {
      const auto thread = launch(d.app, seams);
      EXPECT_TRUE(d.app.run_until([&] { return d.offer_events() == 1; }, 120s));
    }
    EXPECT_TRUE(waiting_files(home_.data()).empty());

    // Asked to stop in the middle of a long wait, it ends there without another look.
    d.submit("a-agent", {home_.modules[1]});
    seams.poll = std::chrono::hours(1);
    { const auto thread = launch(d.app, seams); }
    EXPECT_EQ(waiting_files(home_.data()).size(), 1u);
    EXPECT_EQ(d.offer_events(), 1u);
  });
}

TEST_F(Intake, EntriesThatAreNoRequestFilesNeverStallALook) {
  const fs::path folder = home_.data() / "requests";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero.json");
  fs::create_symlink(home_.modules[0], folder / "link.json");
  // Nested deeper than a path may be long, made one folder at a time.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 3000 && fd >= 0; ++i) {
    const char* name = i == 0 ? "deep" : "d";
    ASSERT_EQ(::mkdirat(fd, name, 0700), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  testkit::write_file(folder / "big.json", std::string(ops::requests::kMaxFileBytes + 1, ' '));
  in_desk([&](Desk& d) {
    d.submit("a-agent", {home_.modules[1]});
    d.check_at(0);
    ASSERT_TRUE(d.offer()) << d.why();
    EXPECT_EQ(d.offer()->paths, std::vector<fs::path>{home_.modules[1]});
    // What is not a request went unread; only the folder that still holds folders stays.
    EXPECT_EQ(waiting_files(home_.data()), std::vector<std::string>{"deep"});
    EXPECT_TRUE(fs::exists(home_.modules[0]));
  });
  // Deeper than the temporary folder's own removal goes; rm walks it by descriptors.
  const std::string rm = "rm -rf '" + (folder / "deep").string() + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
}  // namespace agent_requests_check_test
}  // namespace quorvel::desktop::agent_requests
