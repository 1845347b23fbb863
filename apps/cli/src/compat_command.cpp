/*
 * Compares the agents installed on this computer with the versions recorded as tested, as a plain
 * listing or as checks that may also count recorded sessions. `run_compat` builds the context and
 * adapter list, then prints `compat_listing` when no flag is set, or hands the rows of
 * `compat_checks` to the text or JSON writer. Each row is filled with facts first, and
 * `fill_result` then derives its result and note from them, so that call must come last. The exit
 * status depends on the rows and on whether the output could be written.
 */
#include "output.h"
#include "compat_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "driver.h"
#include "quorvel/adapters/compat.h"
#include "quorvel/core/platform_words.h"
#include "render/render.h"

namespace quorvel::cli {
namespace {

using adapters::compat::CompatEntry;
using adapters::compat::CompatStatus;

// Counts with `render::width` and not bytes, so columns line up for text outside ASCII. Text
// already `n` wide or wider is returned unchanged, never cut.
std::string pad(std::string text, std::size_t n) {
  for (std::size_t w = render::width(text); w < n; ++w) text += ' ';
  return text;
}

bool has_range(const std::optional<CompatEntry>& entry) {
  return entry && entry->tested_min && entry->tested_max;
}

// The switch has no default, so a compiler can warn about an enumerator without a label; the empty
// text is for values outside the enumeration.
std::string_view status_label(CompatStatus status) {
  switch (status) {
    case CompatStatus::Verified: return "verified";
    case CompatStatus::UntestedVersion: return "works, this version not tested yet";
    case CompatStatus::UnknownVersion: return "works, version unknown";
    case CompatStatus::Unverified: return "format not verified: only read";
  }
  return "";
}

// The agents whose sessions record the version that wrote them and their folder.
bool reads_sessions(const core::AgentKind& agent) {
  // Other agents are judged by their format check alone, without counting sessions.
  return agent == core::AgentKind::claude_code() || agent == core::AgentKind::codex() ||
         agent == core::AgentKind::open_code();
}

std::string upper(std::string text) {
  // The cast to `unsigned char` is required: `toupper` is undefined for negative values, which
  // bytes outside ASCII can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The result and its note. `unread` is why the sessions could not be read: a check that could
// not look can't pass, nor pass for one with no data yet.
void fill_result(CompatCheck& row, const CompatEntry& entry, bool counts_sessions,
                 const std::optional<std::string>& unread) {
  // The result for every branch that doesn't set its own: a problem is a "fail" only for an agent
  // that passed before, otherwise merely "unverified".
  row.result = row.passed_before ? "fail" : "unverified";
  const std::string counts = std::to_string(row.with_folder) + " of " + std::to_string(row.sessions) +
                             " sessions of this version name their folder";
  if (!row.format_verified) {
    // This branch must come before the session counts, which are not gathered when the format
    // check fails.
    row.note = "the format check fails: " + entry.check;
  } else if (unread) {
    // Tested before the empty case because a failed read also leaves `sessions` at 0 and would
    // otherwise be reported as "no_data".
    row.note = "its sessions can't be read: " + *unread;
  } else if (counts_sessions && row.sessions == 0) {
    row.result = "no_data";
    // Also reached when the installed version is unknown, since no session can then be matched to
    // it.
    row.note = "no session of this version yet; use it once and check again";
  } else if (counts_sessions && row.with_folder * 10 < row.sessions * 9) {
    // At least nine in ten sessions must name their folder, in whole numbers to avoid rounding. 9
    // of 10 passes, as 90 < 90 is false; 8 of 10 does not, as 80 < 90.
    row.note = "only " + counts;
  } else if (counts_sessions) {
    row.result = "pass";
    row.note = counts;
  } else {
    row.result = "pass";
    row.note = "its check passes";
  }
  const bool starts_with_digit =
      row.version && !row.version->empty() && std::isdigit(static_cast<unsigned char>(row.version->front()));
  // Needs the final `result`, so it comes after the branches. The digit test also proves that
  // `version` is set before it is dereferenced, and with no tested maximum any passing version
  // that starts with a digit counts as newer.
  row.newer_and_passing =
      row.result == "pass" && starts_with_digit &&
      (!entry.tested_max || adapters::compat::compare(*row.version, *entry.tested_max) == std::strong_ordering::greater);
}

}  // namespace

std::string compat_listing(const adapters::Context& context, const adapters::AdapterList& list) {
  std::string out;
  for (const auto& adapter : list) {
    const core::AgentKind agent = adapter->agent();
    const std::optional<CompatEntry> entry = adapters::compat::entry(agent);
    const std::optional<core::AgentInstallation> installed = adapter->detect(context);
    // One of the two is enough for the listing, so a known agent that is not installed still
    // appears; `compat_checks` needs both.
    if (!entry && !installed) continue;
    std::string tested = "none yet";
    if (has_range(entry)) {
      tested = *entry->tested_min == *entry->tested_max ? *entry->tested_min
                                                        : *entry->tested_min + " to " + *entry->tested_max;
    }
    std::string here = "not on " QUORVEL_THIS_COMPUTER;
    if (installed) {
      here = installed->version.value_or("version unknown") + " · " +
             std::string(status_label(adapters::compat::status(agent, installed->version, installed->verified)));
    }
    out += pad(agent.display_name(), 12) + " tested: " + pad(tested, 20) + " here: " + here + "\n";
    if (entry) out += std::string(12, ' ') + " check: " + entry->check + "\n";
  }
  return out;
}

std::vector<CompatCheck> compat_checks(const adapters::Context& context, const adapters::AdapterList& list,
                                       const core::CancellationToken& token) {
  std::vector<CompatCheck> rows;
  for (const auto& adapter : list) {
    const core::AgentKind agent = adapter->agent();
    const std::optional<CompatEntry> entry = adapters::compat::entry(agent);
    const std::optional<core::AgentInstallation> installed = adapter->detect(context);
    if (!entry || !installed) continue;
    CompatCheck row;
    row.agent = agent.display_name();
    row.key = adapters::compat::key(agent);
    row.version = installed->version;
    row.tested_min = entry->tested_min;
    row.tested_max = entry->tested_max;
    row.format_verified = installed->verified;
    // Either record counts as an earlier pass, and decides whether a problem now becomes "fail"
    // and so the exit status.
    row.passed_before = entry->tested_max.has_value() || entry->passed_on.has_value();
    const bool counts_sessions = reads_sessions(agent);
    std::optional<std::string> unread;
    // Sessions are read only when they can be matched to a version and the format is verified;
    // otherwise both counts stay 0.
    if (counts_sessions && row.format_verified && row.version) {
      auto sessions = adapter->sessions(context, token);
      if (!sessions) unread = sessions.error().message();
      for (const core::Session& session : sessions ? *sessions : std::vector<core::Session>{}) {
        // `row.version` is set here, so a session without a recorded version never equals it and
        // is not counted.
        if (session.agent_version != row.version) continue;
        ++row.sessions;
        if (session.cwd) ++row.with_folder;
      }
    }
    fill_result(row, *entry, counts_sessions, unread);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string compat_check_text(const std::vector<CompatCheck>& rows) {
  std::string out;
  for (const CompatCheck& row : rows) {
    std::string tested = "not tested yet";
    if (row.tested_min && row.tested_max) {
      tested = *row.tested_min == *row.tested_max ? "tested " + *row.tested_min
                                                  : "tested " + *row.tested_min + " to " + *row.tested_max;
    }
    std::string hint;
    // At most one hint is shown. A newer passing version gets the first, even if the agent has
    // never passed before.
    if (row.newer_and_passing) {
      hint = "; can be marked as tested";
    } else if (row.result == "pass" && !row.passed_before) {
      hint = "; --update remembers that it passes";
    }
    out += pad(row.agent, 12) + " " + pad(upper(row.result), 10) + " " + row.version.value_or("version unknown") +
           " (" + tested + "): " + row.note + hint + "\n";
  }
  return out;
}

core::Result<std::string> compat_json(const std::vector<CompatCheck>& rows) {
  using Ordered = nlohmann::ordered_json;
  // Missing values become null, so every object has the same keys.
  auto optional = [](const std::optional<std::string>& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  Ordered array = Ordered::array();
  for (const CompatCheck& row : rows) {
    Ordered o;
    o["agent"] = row.agent;
    o["key"] = row.key;
    o["version"] = optional(row.version);
    o["tested_min"] = optional(row.tested_min);
    o["tested_max"] = optional(row.tested_max);
    o["format_verified"] = row.format_verified;
    o["sessions"] = row.sessions;
    o["with_folder"] = row.with_folder;
    o["result"] = row.result;
    o["passed_before"] = row.passed_before;
    o["newer_and_passing"] = row.newer_and_passing;
    o["note"] = row.note;
    array.push_back(std::move(o));
  }
  // `dump` throws on text that is not valid UTF-8, which version strings or notes could contain;
  // the exception is turned into an error result here.
  try {
    return array.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return core::Error::serialization(e.what());
  }
}

int run_compat(bool check, bool json) {
  const std::optional<adapters::Context> context = adapters::Context::from_env();
  if (!context) {
    (void)write_out(stderr, "quorvel: HOME is not set\n");
    return kExitFailure;
  }
  const adapters::AdapterList list = adapters::default_adapters();
  if (!check && !json) {
    // Returns before any check runs, so the plain listing reads no sessions and its status
    // reflects only the write.
    return write_result(compat_listing(*context, list)) ? kExitOk : kExitFailure;
  }
  const core::CancellationToken token;
  const std::vector<CompatCheck> rows = compat_checks(*context, list, token);
  if (json) {
    auto text = compat_json(rows);
    if (!text) {
      (void)write_out(stderr, "quorvel: could not encode the report: " + text.error().text() + "\n");
      return kExitFailure;
    }
    if (!write_result(*text + "\n")) return kExitFailure;
  } else if (!write_result(compat_check_text(rows))) {
    return kExitFailure;
  }
  // Only "fail" affects the status; "unverified" and "no_data" rows still exit with success.
  const bool failed = std::any_of(rows.begin(), rows.end(), [](const CompatCheck& r) { return r.result == "fail"; });
  return failed ? kExitFailure : kExitOk;
}

}  // namespace quorvel::cli
