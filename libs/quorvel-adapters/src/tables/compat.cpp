/*
 * Judges whether an agent's version lies in the range its table row records as tested. The rows
 * come from an embedded TOML text, overlaid with those of the built-in manifests, and are merged
 * once on first use. A status query finds the row through the same key text that the merge used,
 * then compares versions number by number. Broken embedded text aborts the program, while a
 * missing row or bound only makes the version untested.
 */
#include "quorvel/adapters/compat.h"

#include <array>
#include <cassert>
#include <charconv>
#include <vector>

#include "quorvel/adapters/manifest.h"
#include "tables/embedded.h"
#include "tables/fatal.h"

namespace quorvel::adapters::compat {

namespace toml = core::toml;
using toml::Presence;

namespace {

// The numeric value of a status is the index into both name arrays, so their order must follow the
// enumerators of CompatStatus.
constexpr std::array<std::string_view, 4> kJsonNames = {"verified", "untested_version", "unknown_version",
                                                        "unverified"};
constexpr std::array<std::string_view, 4> kDebugNames = {"Verified", "UntestedVersion", "UnknownVersion",
                                                         "Unverified"};

// The numeric parts of a version: cut at the first "-", "+" or blank, split at ".", each part
// read as a decimal number (0 when empty, not all digits or too large).
std::vector<std::uint64_t> parts(std::string_view version) {
  const auto cut = version.find_first_of("-+ ");
  if (cut != std::string_view::npos) version = version.substr(0, cut);
  std::vector<std::uint64_t> out;
  while (true) {
    const auto dot = version.find('.');
    const auto part = version.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character it can't use, so reaching the end is checked too:
    // "1.2x.3" gives 1, 0, 3, not 1, 2, 3.
    const bool whole = ec == std::errc() && end == part.data() + part.size() &&
                       part.find_first_not_of("0123456789") == std::string_view::npos;
    out.push_back(whole ? n : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::string_view json_name(CompatStatus status) {
  const auto i = static_cast<std::size_t>(status);
  assert(i < kJsonNames.size());
  return kJsonNames[i];
}

std::string_view debug_name(CompatStatus status) {
  const auto i = static_cast<std::size_t>(status);
  assert(i < kDebugNames.size());
  return kDebugNames[i];
}

core::Result<CompatEntry> read_entry(const toml::Value& value) {
  CompatEntry e;
  TRY(toml::read_record(value, "CompatEntry",
                        {toml::text_key("check", Presence::required, e.check), toml::text_key("tested_min", e.tested_min),
                         toml::text_key("tested_max", e.tested_max),
                         toml::text_key("verified_on", Presence::required, e.verified_on),
                         toml::text_key("passed_on", e.passed_on)}));
  return e;
}

// The first entry that fails to read ends the whole read with its error, so no partial table is
// returned. Map keys are stored as written and must match what key() builds.
core::Result<Table> read_table(std::string_view text) {
  const auto document = TRY(toml::parse(text));
  Table table;
  TRY(toml::read_map(document, "the compatibility table",
                     [&](const std::string& key, const toml::Value& value) -> core::Result<void> {
                       table.insert_or_assign(key, TRY(read_entry(value)));
                       return {};
                     }));
  return table;
}

// The "other:" prefix keeps an agent known only by name apart from a built-in kind with the same
// name.
std::string key(const core::AgentKind& agent) {
  if (agent.is_other()) return "other:" + agent.other_name();
  return std::string(core::json_name(agent.kind()));
}

Table build_table(std::string_view compat_text) {
  auto read = read_table(compat_text);
  if (!read) detail::broken_table("data/compat.toml is valid", read.error().text());
  Table table = std::move(read).value();
  // Manifest rows go in second, so they replace a row of the compatibility text that has the same
  // key.
  for (auto& m : manifest::builtin())
    if (m.compat) table.insert_or_assign(key(m.agent()), std::move(*m.compat));
  return table;
}

const Table& table() {
  // Built by the first caller from any thread; the others wait for it.
  static const Table merged = build_table(embedded::data_compat_toml());
  return merged;
}

std::optional<CompatEntry> entry(const core::AgentKind& agent) {
  const auto& t = table();
  const auto it = t.find(key(agent));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// The checks run in order and the first that fails decides: an unverified format outweighs even a
// version inside the tested range.
CompatStatus status(const core::AgentKind& agent, const std::optional<std::string>& version, bool format_verified) {
  if (!format_verified) return CompatStatus::Unverified;
  // A version such as "v1.2" stops here; parts() would read its first piece as 0 and compare it as
  // a very old version.
  if (!version || version->empty() || (*version)[0] < '0' || (*version)[0] > '9') return CompatStatus::UnknownVersion;
  const auto row = entry(agent);
  if (!row || !row->tested_min || !row->tested_max) return CompatStatus::UntestedVersion;
  // Both bounds are inclusive, but a short upper bound doesn't cover its patch releases: with a
  // maximum of "1.4", version "1.4.2" is untested because 2 is compared with 0.
  if (compare(*version, *row->tested_min) < 0 || compare(*version, *row->tested_max) > 0)
    return CompatStatus::UntestedVersion;
  return CompatStatus::Verified;
}

// Missing parts count as 0, so "1.2" equals "1.2.0", and "1.10" is above "1.9" because parts
// compare as numbers. Suffixes are cut by parts(), so "1.2.0-rc1" equals "1.2.0".
std::strong_ordering compare(std::string_view a, std::string_view b) {
  const auto pa = parts(a);
  const auto pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace quorvel::adapters::compat
