/*
 * Checks how a Verdict folds its collected reasons into an Assessment, and how a count is put into
 * words. The fold is driven by a table: each case gives the reasons in the order they were added,
 * and the test compares the risk class and the exact reason list that finish returns. Helpers
 * build both the input and the expected lists, so a change in order, limit or wording shows up as
 * a mismatch. Separate tests cover duplicates that differ only in their unlock and the forms that
 * append a reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/safety/verdict.h"

using namespace quorvel::safety;
using quorvel::core::AgentKind;

namespace verdict_test {

using C = ReasonCode;
using E = ReasonEffect;

// The last field, the unlock, stays empty; tests that need one build the Reason themselves.
Reason r(C code, E effect, std::string detail) { return Reason{code, effect, std::move(detail), {}}; }

// Expected at the end when nothing above info was added and no reason already carries this code.
const Reason kPassed = r(C::all_checks_passed, E::info, "every check for this operation passed");

// Counting starts at 1, so a shorter run is an exact prefix of a longer one: the first five of
// eight are simply numbered(code, effect, 5).
std::vector<Reason> numbered(C code, E effect, int count, const std::string& stem = "file ") {
  std::vector<Reason> out;
  for (int i = 1; i <= count; ++i) out.push_back(r(code, effect, stem + std::to_string(i)));
  return out;
}

std::vector<Reason> join(std::vector<std::vector<Reason>> parts) {
  std::vector<Reason> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `expected` is compared in order, so a case pins the sorting as well as the content.
struct Case {
  const char* name;
  std::vector<Reason> added;
  RiskClass risk;
  std::vector<Reason> expected;
};

std::vector<Case> cases() {
  Reason review_a = r(C::untracked_files, E::review, "a");
  Reason info_a = r(C::left_behind, E::info, "sign a");
  Reason info_b = r(C::left_behind, E::info, "sign b");
  Reason block_a = r(C::protected_, E::block, "first");
  Reason block_b = r(C::locked, E::block, "second");
  Reason own_passed = r(C::all_checks_passed, E::info, "regenerable: npm install");
  // Seven exceeds the five texts kept, yet one reason and no counter is expected: equal texts fold
  // before the limit applies.
  std::vector<Reason> seven_same(7, r(C::modified_files, E::review, "same"));
  // Eight reasons but six distinct texts. Five are kept and "file 6" overflows once, so the
  // counter must say 1, not 3.
  std::vector<Reason> six_then_repeat = join({numbered(C::untracked_files, E::review, 6),
                                              {r(C::untracked_files, E::review, "file 6")},
                                              {r(C::untracked_files, E::review, "file 6")}});
  // The expected order is block, unknown, review, info, with the order of adding kept inside an
  // effect. At most five distinct texts stay per pair of code and effect; the rest become one
  // counter. Five blocks and three reviews of one code therefore get no counter, while six "l" and
  // seven "p" blocks give ten kept reasons, then "and 1 more" and "and 2 more".
  return {
      {"empty is safe", {}, RiskClass::safe, {kPassed}},
      {"info only is safe, passed reason last", {info_a, info_b}, RiskClass::safe, {info_a, info_b, kPassed}},
      {"own passed reason kept, no second", {own_passed}, RiskClass::safe, {own_passed}},
      {"eight untracked texts: five and a count",
       numbered(C::untracked_files, E::review, 8),
       RiskClass::review,
       join({numbered(C::untracked_files, E::review, 5), {r(C::untracked_files, E::review, "and 3 more like the above")}})},
      {"one code, two effects, counted apart",
       join({numbered(C::protected_, E::block, 5), numbered(C::protected_, E::review, 3)}),
       RiskClass::blocked,
       join({numbered(C::protected_, E::block, 5), numbered(C::protected_, E::review, 3)})},
      {"one text seven times", seven_same, RiskClass::review, {r(C::modified_files, E::review, "same")}},
      {"repeat of an overflowed text is not counted again",
       six_then_repeat,
       RiskClass::review,
       join({numbered(C::untracked_files, E::review, 5), {r(C::untracked_files, E::review, "and 1 more like the above")}})},
      {"review after block, blocks keep order",
       {review_a, block_a, block_b},
       RiskClass::blocked,
       {block_a, block_b, review_a}},
      {"info stays beside review, no passed reason", {info_a, review_a}, RiskClass::review, {review_a, info_a}},
      {"unknown outranks review, block outranks unknown",
       {review_a, r(C::incomplete_measurement, E::unknown, "u")},
       RiskClass::unknown,
       {r(C::incomplete_measurement, E::unknown, "u"), review_a}},
      {"overflow counters in order of creation, after the kept ones of their effect",
       join({numbered(C::locked, E::block, 6, "l"), numbered(C::protected_, E::block, 7, "p")}),
       RiskClass::blocked,
       join({numbered(C::locked, E::block, 5, "l"), numbered(C::protected_, E::block, 5, "p"),
             {r(C::locked, E::block, "and 1 more like the above"), r(C::protected_, E::block, "and 2 more like the above")}})},
  };
}

TEST(Verdict, FoldsReasons) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Verdict v("/w/target", OperationKind::clean_artifact);
    // Set directly, so the fold is tested apart from the appending forms.
    v.reasons = c.added;
    // finish is called on an rvalue, so the verdict is given up here and only the assessment is
    // read afterwards.
    Assessment a = std::move(v).finish(1234);
    EXPECT_EQ(a.target, "/w/target");
    EXPECT_EQ(a.operation, OperationKind::clean_artifact);
    EXPECT_EQ(a.evidence_at_ms, 1234);
    EXPECT_EQ(a.risk, c.risk);
    EXPECT_EQ(a.reasons, c.expected);
  }
}

// Code, effect and text decide what counts as a repeat; the unlock does not. Of the three reasons
// the first survives with its own unlock, so the order of adding decides which unlock is reported.
TEST(Verdict, EqualReasonsWithOtherUnlocksKeepTheFirst) {
  Verdict v("/t", OperationKind::terminate_process);
  v.reasons.push_back(Reason{C::active_session, E::block, "x", Unlock::session_ends(7, AgentKind::codex())});
  v.reasons.push_back(Reason{C::active_session, E::block, "x", Unlock::process_exits(8, "node")});
  v.reasons.push_back(Reason{C::active_session, E::block, "x", std::nullopt});
  Assessment a = std::move(v).finish(0);
  ASSERT_EQ(a.reasons.size(), 1u);
  EXPECT_EQ(a.reasons[0].unlock, Unlock::session_ends(7, AgentKind::codex()));
}

TEST(Verdict, AppendingFormsSetEffectAndNoUnlock) {
  Verdict v("/t", OperationKind::clean_artifact);
  std::string owned = "owned";
  // A view, a moved string and a literal must all be accepted as the text.
  v.add(C::locked, E::review, std::string_view("borrowed"));
  v.add(C::locked, E::review, std::move(owned));
  v.add(C::locked, E::review, "literal");
  v.info(C::left_behind, "i");
  v.review(C::left_behind, "r");
  v.unknown(C::left_behind, "u");
  v.block(C::left_behind, "b");
  std::vector<Reason> expected = {r(C::locked, E::review, "borrowed"), r(C::locked, E::review, "owned"),
                                  r(C::locked, E::review, "literal"), r(C::left_behind, E::info, "i"),
                                  r(C::left_behind, E::review, "r"),   r(C::left_behind, E::unknown, "u"),
                                  r(C::left_behind, E::block, "b")};
  // finish is not called, so the reasons are still in the order of adding, not sorted by effect.
  EXPECT_EQ(v.reasons, expected);
}

TEST(Plural, OneIsSingularEverythingElsePlural) {
  EXPECT_EQ(plural(1, "file", "files"), "1 file");
  EXPECT_EQ(plural(0, "file", "files"), "0 files");
  EXPECT_EQ(plural(2, "file", "files"), "2 files");
  // The largest 32-bit unsigned value must not print as a negative number.
  EXPECT_EQ(plural(4294967295u, "file", "files"), "4294967295 files");
}

}  // namespace
