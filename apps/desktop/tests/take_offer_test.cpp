// Handing out the pending offer: once, unchanged while it fits the last scan and is younger
// than three hours, else dropped or, when automatic runs already made batches, handed out with
// nothing left to clean but its worktrees.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "command_call.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/offers.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace take_offer_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kScanAt = kNow - 60'000;

class TakeOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    StateSeams seams;
    seams.clock.now_ms = [now = now_] { return now->load(); };
    auto loaded = AppState::load(adapters::Context::for_home(tmp_.dir("home")), tmp_ / "data", seams);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    bind_offer_commands(dispatcher_);
  }

  void scanned_at(std::int64_t generated_at_ms) {
    scan::ScanOutput output;
    output.report.generated_at_ms = generated_at_ms;
    state_->scan.with([&](std::optional<scan::ScanOutput>& held) { held = std::move(output); });
  }
  void pending(Offer offer) {
    state_->offer.with([&](std::optional<Offer>& held) { held = std::move(offer); });
  }
  // The reply's text: the offer as its own writer writes it, or "null".
  std::string take() {
    auto reply = command_call::call(app_, dispatcher_, "take_offer");
    EXPECT_TRUE(reply.ok()) << reply.text();
    return reply.text();
  }

  testkit::TempDir tmp_{"quorvel-take-offer"};
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(kNow);
  shell::FakeApp app_{shell::test_config()};
  dispatch::Dispatcher dispatcher_{app_};
  std::shared_ptr<AppState> state_;
};

// An offer made `age_ms` before now from the report of `kScanAt`.
Offer offer_of(std::int64_t age_ms, std::vector<std::int64_t> batches = {}) {
  Offer o;
  o.at_ms = kNow - age_ms;
  o.scan_at_ms = kScanAt;
  o.source = OfferSource::rules;
  o.label = "Old build folders";
  o.paths = {"/home/u/dev/a/target", "/home/u/dev/b/node_modules"};
  o.worktrees = {"/home/u/dev/a-wt"};
  o.sessions = {"/home/u/dev/gone"};
  o.bytes = 123'456;
  o.batches = std::move(batches);
  return o;
}

std::string text_of(const Offer& offer) { return to_json_text(offer).value(); }

TEST_F(TakeOffer, AGoodOfferIsHandedOutWholeAndOnce) {
  scanned_at(kScanAt);
  pending(offer_of(0, {7}));
  EXPECT_EQ(take(), text_of(offer_of(0, {7})));
  EXPECT_EQ(take(), "null");
  EXPECT_FALSE(state_->offer.with([](const std::optional<Offer>& o) { return o.has_value(); }));
}

TEST_F(TakeOffer, NoPendingOfferIsNull) {
  scanned_at(kScanAt);
  EXPECT_EQ(take(), "null");
}

// Whether an offer still fits: its age against the three hours, and the report it was made
// from against the one kept now.
TEST_F(TakeOffer, StaleOffersWithoutBatchesAreDropped) {
  struct Case {
    const char* what;
    std::int64_t age_ms;
    std::optional<std::int64_t> report_at;  // none: no scan output kept
    bool handed_out;
  };
  const Case cases[] = {
      {"just under three hours", 10'799'999, kScanAt, true},
      {"exactly three hours", 10'800'000, kScanAt, false},
      {"made in the future", -5'000, kScanAt, true},
      {"young, but another scan since", 0, kScanAt + 1, false},
      {"young, but no scan output", 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_->scan.with([](std::optional<scan::ScanOutput>& held) { held.reset(); });
    if (c.report_at) scanned_at(*c.report_at);
    pending(offer_of(c.age_ms));
    EXPECT_EQ(take(), c.handed_out ? text_of(offer_of(c.age_ms)) : "null");
    EXPECT_EQ(take(), "null");  // gone either way
  }
}

TEST_F(TakeOffer, AStaleOfferWithBatchesKeepsOnlyWhatWasNotCleanable) {
  scanned_at(kScanAt + 1);
  pending(offer_of(0, {3, 4}));
  Offer expected = offer_of(0, {3, 4});
  expected.paths.clear();
  expected.sessions.clear();
  const std::string got = take();
  EXPECT_EQ(got, text_of(expected));
  EXPECT_NE(got.find(R"("paths":[],"worktrees":["/home/u/dev/a-wt"],"sessions":[])"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("batches":[3,4])"), std::string::npos) << got;
  EXPECT_EQ(take(), "null");
}

TEST_F(TakeOffer, AgeIsReadWhenTakenNotWhenStored) {
  scanned_at(kScanAt);
  pending(offer_of(0));
  now_->store(kNow + 10'800'000);
  EXPECT_EQ(take(), "null");
}

}  // namespace
}  // namespace take_offer_test
}  // namespace quorvel::desktop::commands
