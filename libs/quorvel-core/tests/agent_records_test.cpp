/*
 * Pins the order and JSON names of the confidence levels, and how agent records treat unknown
 * values, equality and copies.
 */
#include <gtest/gtest.h>

#include "quorvel/core/agent_records.h"

using namespace quorvel::core;

TEST(Confidence, NamesInOrderWeakestFirst) {
  const std::array<std::pair<Confidence, const char*>, 3> table = {{
      {Confidence::possible, "possible"},
      {Confidence::likely, "likely"},
      {Confidence::confirmed, "confirmed"},
  }};
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].second);
    // The row number is the expected numeric value, so the order of the table is itself under
    // test: `possible` must be 0 and `confirmed` 2.
    EXPECT_EQ(static_cast<std::size_t>(table[i].first), i);
    EXPECT_EQ(json_name(table[i].first), table[i].second);
    EXPECT_EQ(to_json(table[i].first), Json(table[i].second));
    EXPECT_EQ(to_json_text(table[i].first).value(), "\"" + std::string(table[i].second) + "\"");
  }
  EXPECT_LT(Confidence::possible, Confidence::likely);
  EXPECT_LT(Confidence::likely, Confidence::confirmed);
}

TEST(AgentRecords, UnknownValuesAreAbsentNotEmpty) {
  AgentInstallation installation{"/home/me/.codex", std::nullopt, AgentKind::codex(), true};
  EXPECT_FALSE(installation.version.has_value());
  // An empty version is a known value and differs from an unknown one, so the two records must not
  // compare equal.
  EXPECT_NE(installation, (AgentInstallation{"/home/me/.codex", "", AgentKind::codex(), true}));

  Session session;
  session.last_activity_ms = 1700000000000;
  // Setting the last activity must not make the start time look known.
  EXPECT_FALSE(session.started_at_ms.has_value());
  EXPECT_FALSE(session.cwd.has_value());
  EXPECT_EQ(session.bytes, 0u);
  EXPECT_FALSE(session.archived);

  // An other agent that carries a fixed kind's name is a different agent.
  AgentAttribution a{{{"made by codex", std::nullopt, 1}}, AgentKind::codex(), Confidence::possible};
  // `b` starts as a full copy, so the inequality below can come only from the changed agent.
  AgentAttribution b = a;
  b.agent = AgentKind::other("codex");
  EXPECT_NE(a, b);
  // Copies are deep.
  b.evidence[0].reason = "changed";
  EXPECT_EQ(a.evidence[0].reason, "made by codex");
}
