// Reading a repository's tips from one `for-each-ref` output.
#include "quorvel/core/git/refs.h"

#include <charconv>

namespace quorvel::core::git::refs {

namespace {

// The whole text must be a number that fits T; an empty field or trailing characters give none.
template <class T>
std::optional<T> number(std::string_view t) {
  T value{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The ahead count of an `%(upstream:track)` value: "[ahead 2]", "[ahead 2, behind 1]",
// "[behind 1]" (0) or "" (in step, 0). None for anything else.
std::optional<std::uint32_t> ahead_of(std::string_view track) {
  if (track.empty()) return 0u;
  if (!track.starts_with('[') || !track.ends_with(']')) return std::nullopt;
  track = track.substr(1, track.size() - 2);
  // The behind count is read only to check the form; its value is not used.
  if (track.starts_with("behind ")) return number<std::uint32_t>(track.substr(7)) ? std::optional(0u) : std::nullopt;
  if (!track.starts_with("ahead ")) return std::nullopt;
  track.remove_prefix(6);
  // "[ahead 2, behind 1]" is down to "2, behind 1" here, and the cut at the comma leaves "2". What
  // follows the comma is not checked.
  return number<std::uint32_t>(track.substr(0, track.find(',')));
}

// Gives one field more than there are NULs, even when the last is empty, so parse can rely on the
// exact count.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto nul = line.find('\0');
    out.push_back(line.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    line.remove_prefix(nul + 1);
  }
}

}  // namespace

std::vector<Tip> parse(std::string_view output) {
  std::vector<Tip> tips;
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto f = fields(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    // A line of another shape is skipped whole, but an unreadable time in the last field only
    // leaves that tip without one.
    if (f.size() != 5 || f[0].empty() || f[1].empty()) continue;
    Tip tip{std::string(f[0]), std::string(f[1]), std::string(f[2]), {}, f[3] == "[gone]", number<std::int64_t>(f[4])};
    // An empty track reads as 0 ahead, so a tip without an upstream must not get here or it would
    // look in step.
    if (!tip.upstream.empty() && !tip.upstream_gone) tip.ahead = ahead_of(f[3]);
    tips.push_back(std::move(tip));
  }
  return tips;
}

std::optional<std::int64_t> commit_time(const std::vector<Tip>& tips, std::string_view head) {
  for (const Tip& t : tips) {
    // Several tips may share the commit, so one without a time does not end the search.
    if (t.oid == head && t.committed) return t.committed;
  }
  return std::nullopt;
}

// Answers 0 or none, never another count; none means these tips alone can't settle it.
std::optional<std::uint32_t> known_local_only(const std::vector<Tip>& tips, std::string_view head,
                                              const std::optional<std::string>& branch) {
  for (const Tip& t : tips) {
    if (t.oid == head && t.name.starts_with("refs/remotes/")) return 0u;
  }
  if (!branch) return std::nullopt;
  const std::string name = "refs/heads/" + *branch;
  for (const Tip& t : tips) {
    // The ahead count holds for the tip's own commit, so it says nothing about a different `head`.
    if (t.name != name || t.oid != head) continue;
    // An upstream that is a local branch is no remote's: only a remote one counts.
    if (t.upstream.starts_with("refs/remotes/") && t.ahead == 0u) return 0u;
  }
  return std::nullopt;
}

}  // namespace quorvel::core::git::refs
