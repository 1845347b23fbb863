/*
 * Checks that a command given by name reaches its bound body with typed arguments, and that the
 * caller gets one reply. The first test compares the command table with hand-written sets; the
 * rest bind small bodies, dispatch a name with JSON text and collect the outcome in Replies. An
 * unknown name, a bad argument or a missing stored state each stops a call before its body, which
 * the shared ran_ counter shows. Replies may come from another thread, so tests turn the fake
 * app's loop with run_until before they read them. Commands that need state are refused until
 * store_state has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace dispatch_test {

using namespace dispatch;
using shell::FakeApp;

// Every reply a call got, so a test sees a second answer as well as a missing one. A reply
// wakes the main loop, as a transport's delivery would.
struct Replies {
  explicit Replies(FakeApp& app) : app(app) {}
  FakeApp& app;
  // Guards got, since a body that runs on the runtime may answer from a thread other than the
  // test's.
  std::mutex mutex;
  std::vector<Reply> got;

  // The resolver keeps a pointer to this object, so a Replies must stay at the same address until
  // its calls are answered.
  Resolver resolver() {
    return Resolver([this](Reply r) {
      {
        // The inner scope drops the lock before the post, so the loop can wake and call count()
        // without waiting on this thread.
        std::lock_guard lock(mutex);
        got.push_back(std::move(r));
      }
      // The posted task is empty: its arrival alone makes a waiting run_until test its condition
      // again.
      app.post([] {});
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// A dispatcher on the fake back end whose bodies record that they ran and echo their reading.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : app_(shell::test_config()), dispatcher_(app_) {}

  // Dispatches one call and gives its one reply, or nothing when the call was not taken.
  std::optional<Reply> call(std::string_view name, std::string_view args = "{}") {
    // Lives on the stack while the resolver points at it, so the wait for the reply below has to
    // come before the return.
    Replies replies(app_);
    // A refused name is reported by the false result alone; the resolver must then stay uncalled.
    // Bad arguments are different: the call counts as taken and the refusal comes as an error
    // reply.
    if (!dispatcher_.dispatch(name, args, "main", replies.resolver())) {
      EXPECT_EQ(replies.count(), 0u);
      return std::nullopt;
    }
    EXPECT_TRUE(app_.run_until([&] { return replies.count() > 0; }));
    EXPECT_EQ(replies.count(), 1u);
    return replies.got.front();
  }

  // Returns void because ASSERT_TRUE leaves the function with a plain return. Until this has run,
  // commands whose row needs the state are answered with an error.
  void store_state() {
    auto state = AppState::load(adapters::Context::for_home(home_.path()), home_ / "data");
    ASSERT_TRUE(state) << state.error();
    app_.manage(std::shared_ptr<AppState>(std::move(state).value()));
  }

  testkit::TempDir home_;
  // Declared before the dispatcher, which is built from it; members are destroyed in reverse, so
  // the dispatcher goes first.
  FakeApp app_;
  Dispatcher dispatcher_;
  // Counts body runs. It is atomic because asynchronous bodies may raise it off the test's thread.
  std::atomic<int> ran_{0};
};

// Collects the commands for which the given member predicate holds. The set holds views into the
// table's names, not copies, so it relies on the table outliving it.
std::set<std::string_view> names_needing(bool (CommandSpec::*test)() const) {
  std::set<std::string_view> out;
  for (const auto& c : dispatch::commands()) {
    if ((c.*test)()) out.insert(c.name);
  }
  return out;
}

// Pins the table as a whole, so adding, renaming or moving a command means changing the sets below
// as well.
TEST(DispatchTable, HoldsTheFortyFourCommandsWithTheirLengthsAndSuppliedValues) {
  ASSERT_EQ(dispatch::commands().size(), 44u);
  std::set<std::string_view> names;
  std::set<std::size_t> lengths;
  for (const auto& c : dispatch::commands()) {
    names.insert(c.name);
    lengths.insert(c.name.size());
  }
  // A set drops duplicates, so 44 entries here mean that no name occurs twice among the 44 rows.
  EXPECT_EQ(names.size(), 44u);
  // These are the distinct lengths, not one per command; a name of 17 or 18 characters, for
  // instance, would fail here.
  EXPECT_EQ(lengths, (std::set<std::size_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21}));

  // The three sets do not overlap: 23 names need the state only, 10 the app only and 4 both. That
  // makes 27 for the state and 14 for the app, and leaves 7 of the 44 that need neither.
  const std::set<std::string_view> state_only = {
      "reset_settings", "cancel_scan",  "policy",       "recovery_notices", "discard_preview",     "cancel",
      "discard_all_previews", "last_report", "reveal", "install_cli_link", "stop_disk_map", "take_offer",
      "history",      "cli_link",     "acknowledge_batches", "get_settings", "rule_matches", "restore",
      "restore_archive", "look_inside", "suggest_roots", "report_problem", "refresh_running"};
  const std::set<std::string_view> app_only = {"panel_action", "start_scan",   "insights",     "session_usage",
                                               "search_sessions", "check_update", "install_update", "read_emulator",
                                               "empty_trash",  "thin_snapshots"};
  const std::set<std::string_view> both = {"save_settings", "disk_map", "preview_cleanup", "execute_plan"};
  // Whole sets are compared, so a command that gains a need it should not have fails just as one
  // that loses a need does.
  auto needs_state = names_needing(&CommandSpec::needs_state);
  auto needs_app = names_needing(&CommandSpec::needs_app);
  std::set<std::string_view> want_state = state_only, want_app = app_only;
  want_state.insert(both.begin(), both.end());
  want_app.insert(both.begin(), both.end());
  EXPECT_EQ(needs_state, want_state);
  EXPECT_EQ(needs_app, want_app);

  // 22 of the 44 commands run on the runtime. This is independent of what they are supplied with:
  // copy_text is here though it needs neither state nor app.
  const std::set<std::string_view> on_runtime = {
      "start_scan",     "refresh_running", "read_emulator", "preview_cleanup", "execute_plan",   "restore",
      "restore_archive", "empty_trash",    "insights",      "session_usage",   "search_sessions", "check_update",
      "install_update", "report_problem",  "thin_snapshots", "look_inside",    "copy_text",      "system_language",
      "macos_version",  "disk_map",        "suggest_roots", "reveal"};
  std::set<std::string_view> runtime_names;
  for (const auto& c : dispatch::commands()) {
    if (c.runs == Runs::runtime) runtime_names.insert(c.name);
  }
  EXPECT_EQ(runtime_names, on_runtime);
}

TEST_F(DispatchTest, OnlyTheExactNameOfABoundCommandIsTaken) {
  dispatcher_.bind("scan_state", SyncBody([](Call&) { return null_reply(); }));
  EXPECT_TRUE(call("scan_state"));
  // Near misses of a bound name: other case, a last letter changed at equal length, empty, a
  // trailing space and a bare prefix. Matching by length, by prefix or after trimming would let
  // one of them through.
  for (auto name : {"Scan_state", "SCAN_STATE", "scan_statf", "", "scan_state ", "scan"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  // In the table but with no body yet.
  EXPECT_FALSE(call("disk_space"));
}

TEST_F(DispatchTest, ArgumentsAreReadByTypeAndWidthBeforeTheBodyRuns) {
  // All three commands bound here need the state, so without it each case would be refused for
  // that reason and not for its arguments.
  store_state();
  dispatcher_.bind("history", SyncBody([this](Call& c) -> Reply {
                     ++ran_;
                     // Arguments are fetched by position, and 0 is `limit`. A missing key and an
                     // explicit null both give an empty optional, hence the two "null" rows below.
                     auto limit = c.optional_arg<std::uint32_t>(0);
                     return Reply::json(limit ? std::to_string(*limit) : std::string("null"));
                   }));
  dispatcher_.bind("discard_preview", SyncBody([this](Call& c) -> Reply {
                     ++ran_;
                     return Reply::json(std::to_string(c.arg<std::uint64_t>(0)));
                   }));
  dispatcher_.bind("stop_disk_map", SyncBody([this](Call& c) -> Reply {
                     ++ran_;
                     return Reply::json(std::to_string(c.arg<std::uint32_t>(0)));
                   }));
  struct Case {
    std::string_view name, args;
    std::optional<std::string> reply;  // the body's answer, or none when refused
    std::string_view refusal = "";     // part of the refusal text
  };
  // The edges sit at the type widths: 18446744073709551615 is 2^64-1 and fits, one more is
  // refused; 4294967295 is 2^32-1 and fits u32, one more does not. Keys must match exactly, so
  // plan_id does not stand in for planId, and a repeated key is refused rather than letting the
  // last value win.
  const Case cases[] = {
      {"history", "{}", "null"},
      {"history", R"({"limit":null})", "null"},
      {"history", R"({"limit":500})", "500"},
      {"history", R"({"limit":"5"})", std::nullopt, "invalid args `limit` for command `history`: invalid type: string"},
      {"history", R"({"limit":5.5})", std::nullopt, "`limit`"},
      {"discard_preview", "{}", std::nullopt, "invalid args `planId` for command `discard_preview`: missing"},
      {"discard_preview", R"({"planId":-1})", std::nullopt, "integer `-1`"},
      {"discard_preview", R"({"planId":18446744073709551616})", std::nullopt, "`planId`"},
      {"discard_preview", R"({"planId":18446744073709551615})", "18446744073709551615"},
      {"discard_preview", R"({"plan_id":3})", std::nullopt, "missing required key planId"},
      {"discard_preview", "[3]", std::nullopt, "invalid args for command `discard_preview`"},
      {"discard_preview", R"({"planId":3,"planId":4})", std::nullopt, "duplicate key \"planId\""},
      {"stop_disk_map", R"({"run":4294967295})", "4294967295"},
      {"stop_disk_map", R"({"run":4294967296})", std::nullopt, "expected u32"},
  };
  for (const auto& c : cases) {
    // The counter runs on across cases, so each one compares with its own starting value: one more
    // after an accepted call, the same after a refusal.
    int before = ran_;
    auto reply = call(c.name, c.args);
    ASSERT_TRUE(reply) << c.args;
    // Two layers are tested here: c.reply says whether an answer is expected, while *reply says
    // whether the call succeeded or carries an error.
    if (c.reply) {
      ASSERT_TRUE(*reply) << c.args << ": " << reply->error();
      EXPECT_EQ(reply->value(), *c.reply) << c.args;
      EXPECT_EQ(ran_, before + 1);
    } else {
      ASSERT_FALSE(*reply) << c.args;
      EXPECT_NE(reply->error().find(c.refusal), std::string::npos) << c.args << ": " << reply->error();
      EXPECT_EQ(ran_, before) << "the body ran for " << c.args;
    }
  }
}

TEST_F(DispatchTest, RecordsAndListsAreReadWithTheirOwnReaders) {
  store_state();
  // An asynchronous body takes its Call by value, so the arguments live in the coroutine frame and
  // the reference picks stays valid until the reply is made.
  dispatcher_.bind("preview_cleanup", AsyncBody([](Call c) -> runtime::Task<Reply> {
                     const auto& picks = c.arg<std::vector<ops::selection::Selection>>(0);
                     // Position 2 is `base`, after `selection` and `disposal`; it may be left out,
                     // which gives "none".
                     auto base = c.optional_arg<std::uint64_t>(2);
                     co_return Reply::json(std::to_string(picks.size()) + "," + (base ? std::to_string(*base) : "none"));
                   }));
  dispatcher_.bind("start_scan", AsyncBody([](Call c) -> runtime::Task<Reply> {
                     co_return Reply::json(c.arg<bool>(0) ? "true" : "false");
                   }));
  dispatcher_.bind("save_settings", SyncBody([](Call& c) -> Reply {
                     return Reply::json(std::to_string(c.arg<Settings>(0).settings_version));
                   }));
  auto settings = to_json_text(Settings::defaults());
  ASSERT_TRUE(settings);
  // Inserts right after the opening brace. The defaults already hold "onboarded" further on, so
  // the record then has that key twice.
  std::string twice = *settings;
  twice.insert(1, R"("onboarded":true,)");

  struct Case {
    std::string_view name;
    // Owns its text, because some rows join pieces at run time and a view of such a temporary
    // would dangle.
    std::string args;
    std::optional<std::string> reply;
    std::string_view refusal = "";
  };
  // A selection entry may be an object or an array of fields in order: one of each gives "2,none",
  // while an array of five fields is refused by its length. Variant names are case-sensitive, so
  // "Trash" fails where "trash" passes. Duplicate keys are refused inside a nested record too.
  const Case cases[] = {
      {"start_scan", R"({"readEmulators":true})", "true"},
      {"start_scan", R"({"readEmulators":"true"})", std::nullopt, "`readEmulators`"},
      {"start_scan", R"({})", std::nullopt, "missing required key readEmulators"},
      {"preview_cleanup", R"({"selection":[{"path":"/a","kind":"cache"},["/b","artifact",true,null]],"disposal":"trash"})",
       "2,none"},
      {"preview_cleanup", R"({"selection":[],"disposal":"delete","base":7})", "0,7"},
      {"preview_cleanup", R"({"selection":[["/b","artifact",true,null,1]],"disposal":"trash"})", std::nullopt,
       "invalid length 5"},
      {"preview_cleanup", R"({"selection":[{"path":"/a","kind":"nope"}],"disposal":"trash"})", std::nullopt,
       "`selection`"},
      {"preview_cleanup", R"({"selection":[],"disposal":"Trash"})", std::nullopt, "unknown variant `Trash`"},
      {"save_settings", "{\"settings\":" + *settings + "}", "1"},
      {"save_settings", "{\"settings\":" + twice + "}", std::nullopt, "duplicate key \"onboarded\""},
      {"save_settings", R"({"settings":{"roots":["relative"]}})", std::nullopt, "`settings`"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    ASSERT_TRUE(reply) << c.args;
    if (c.reply) {
      ASSERT_TRUE(*reply) << c.args << ": " << reply->error();
      EXPECT_EQ(reply->value(), *c.reply);
    } else {
      ASSERT_FALSE(*reply) << c.args;
      EXPECT_NE(reply->error().find(c.refusal), std::string::npos) << c.args << ": " << reply->error();
    }
  }
}

// Malformed or extreme text must end in an ordinary error reply, with the body never entered.
TEST_F(DispatchTest, HostileArgumentTextIsRefusedWithoutHarm) {
  dispatcher_.bind("stop_disk_map", SyncBody([this](Call&) -> Reply {
                     ++ran_;
                     return null_reply();
                   }));
  store_state();
  // 200000 nested arrays would exhaust the stack of a reader that recurses without a depth limit.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // In order: extreme nesting, an object left unclosed before five million spaces, bytes that are
  // not valid UTF-8, and a second document after a complete first one.
  const std::string hostile[] = {
      "{\"run\":" + deep + "}",
      "{\"run\":1" + std::string(5000000, ' ') + "",
      std::string("{\"run\":\"\xff\xfe\"}"),
      "{\"run\":1}{\"run\":2}",
  };
  for (const auto& args : hostile) {
    auto reply = call("stop_disk_map", args);
    ASSERT_TRUE(reply);
    // Prints the first 40 bytes only, since some inputs are megabytes long.
    EXPECT_FALSE(*reply) << args.substr(0, 40);
  }
  EXPECT_EQ(ran_, 0);
}

TEST_F(DispatchTest, StateCommandsWaitForTheStoredStateOthersAreAnsweredAtOnce) {
  dispatcher_.bind("get_settings", SyncBody([this](Call& c) -> Reply {
                     ++ran_;
                     EXPECT_EQ(c.app, nullptr);  // the row gives it the state only
                     return Reply::json(c.state->settings.lock()->onboarded ? "true" : "false");
                   }));
  // get_settings has a synchronous body and this one an asynchronous body, so the missing-state
  // refusal is tested on both paths.
  dispatcher_.bind("refresh_running", AsyncBody([this](Call) -> runtime::Task<Reply> {
                     ++ran_;
                     co_return null_reply();
                   }));
  dispatcher_.bind("scan_state", SyncBody([](Call& c) -> Reply {
                     EXPECT_EQ(c.state, nullptr);
                     return null_reply();
                   }));
  // Nothing has been stored yet, so both calls are taken but answered with the error for their own
  // name, and ran_ stays 0.
  for (auto name : {"get_settings", "refresh_running"}) {
    auto early = call(name);
    ASSERT_TRUE(early && !*early) << name;
    EXPECT_EQ(early->error(), state_not_managed(name));
  }
  EXPECT_EQ(ran_, 0);
  EXPECT_EQ(call("scan_state")->value(), "null");

  store_state();
  // The same bindings work once the state is there, with no need to bind again. The temporary home
  // has no saved settings, so onboarded reads false.
  EXPECT_EQ(call("get_settings")->value(), "false");
  EXPECT_EQ(call("refresh_running")->value(), "null");
  EXPECT_EQ(ran_, 2);
}

TEST_F(DispatchTest, AMainThreadCommandIsAnsweredWhileARunTimeCommandWorks) {
  std::promise<void> release;
  // A shared future can be copied, which lets both the body and its inner lambda hold one.
  auto released = release.get_future().share();
  dispatcher_.bind("system_language", AsyncBody([released](Call) -> runtime::Task<Reply> {
                     // The wait is handed to blocking and awaited, so the coroutine is suspended
                     // instead of holding up the thread it runs on.
                     auto wait = runtime::blocking([released] { released.wait(); });
                     co_await std::move(wait);
                     co_return Reply::json("\"en\"");
                   }));
  dispatcher_.bind("stop_search", SyncBody([](Call&) { return null_reply(); }));

  Replies slow(app_), quick(app_);
  ASSERT_TRUE(dispatcher_.dispatch("system_language", "{}", "main", slow.resolver()));
  ASSERT_TRUE(dispatcher_.dispatch("stop_search", "{}", "main", quick.resolver()));
  // No loop turn comes between dispatch and this check: a synchronous body has answered by the
  // time dispatch returns. The slow count must be 0, as its body cannot pass the wait yet.
  EXPECT_EQ(quick.count(), 1u);
  EXPECT_EQ(slow.count(), 0u);
  // Has to come before run_until, which would otherwise wait for a reply that cannot arrive.
  release.set_value();
  ASSERT_TRUE(app_.run_until([&] { return slow.count() > 0; }));
  EXPECT_EQ(slow.got.front().value(), "\"en\"");
}

TEST_F(DispatchTest, EveryCallIsAnsweredOnceEvenWhenTheBodyFailsOrAnswersTwice) {
  store_state();
  dispatcher_.bind("discard_preview", SyncBody([](Call& c) -> Reply {
                     if (c.arg<std::uint64_t>(0) == 2) throw std::runtime_error("discard broke");
                     return Reply::error("Unknown plan.");
                   }));
  dispatcher_.bind("look_inside", AsyncBody([](Call c) -> runtime::Task<Reply> {
                     if (c.arg<std::string>(0) == "/throw") throw std::runtime_error("look broke");
                     co_return null_reply();
                   }));
  // Held by pointer because a Replies has a mutex and cannot be moved, and its resolvers need a
  // fixed address while the vector grows.
  std::vector<std::unique_ptr<Replies>> all;
  // Makes 100 calls. An even i gives an error reply or a success, an odd i makes the body throw,
  // and each fifth i, from 0, drops the arguments so the call is refused before the body.
  for (int i = 0; i < 50; ++i) {
    for (auto name : {"discard_preview", "look_inside"}) {
      all.push_back(std::make_unique<Replies>(app_));
      std::string args = std::string_view(name) == "discard_preview"
                             ? (i % 2 ? R"({"planId":2})" : R"({"planId":1})")
                             : (i % 2 ? R"({"path":"/throw"})" : R"({"path":"/x"})");
      if (i % 5 == 0) args = "{}";
      ASSERT_TRUE(dispatcher_.dispatch(name, args, "main", all.back()->resolver()));
    }
  }
  ASSERT_TRUE(app_.run_until([&] {
    return std::all_of(all.begin(), all.end(), [](auto& r) { return r->count() > 0; });
  }));
  // Runs what is still queued, so that a late second reply would be counted by the next check.
  app_.run_pending();
  for (auto& r : all) EXPECT_EQ(r->count(), 1u);
  // Round i fills slots 2i and 2i+1, so slots 2 and 3 belong to i = 1, where both bodies throw.
  // The exception's text becomes the error reply.
  EXPECT_EQ(all[2]->got.front().error(), "discard broke");
  EXPECT_EQ(all[3]->got.front().error(), "look broke");

  // A resolver answers once however often it is called.
  Replies twice(app_);
  auto resolver = twice.resolver();
  // The result tells whether this call delivered the reply: the first does, while the second is
  // dropped and leaves the count at 1.
  EXPECT_TRUE(resolver(Reply::json("1")));
  EXPECT_FALSE(resolver(Reply::json("2")));
  EXPECT_EQ(twice.count(), 1u);
}

}  // namespace dispatch_test
}  // namespace quorvel::desktop
