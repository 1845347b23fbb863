// Readers of what an Android device prints: its package list, its offset from UTC and one
// package's details.
#include <algorithm>

#include "text_checks.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/android.h"

namespace quorvel::devices::android {

namespace {

// The lines of `text`, each without its line feed and trailing carriage returns.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, so they last only as long as its storage. "a\r\n\nb\n" gives "a",
  // "" and "b": empty lines inside are kept, but a final line feed adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without this break the last line would loop forever: `npos + 1` wraps to 0, so nothing would
    // be taken off `text`.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Counts characters, not columns, so a tab weighs the same as one space.
std::size_t leading_blanks(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// The lines of the package's block, trimmed: from the line naming "Package [id]" to the first
// later line that is not blank and is indented by fewer than three characters.
std::vector<std::string> block_of(std::string_view id, std::string_view text) {
  // The closing bracket is part of the search, so "com.a" does not match "Package [com.a.b]".
  const std::string header = "Package [" + std::string(id) + "]";
  const std::size_t at = text.find(header);
  if (at == std::string_view::npos) return {};
  // Steps back to the start of the header's line, so that index 0 below is that whole line.
  const std::size_t line_start = text.rfind('\n', at);
  const std::vector<std::string_view> all = lines(text.substr(line_start == std::string_view::npos ? 0 : line_start + 1));
  std::vector<std::string> block;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string trimmed = core::text::trim(all[i]);
    // The header line may have any indentation, so it is exempt. The indentation comes from the
    // raw line because the trimmed one has lost it.
    if (i > 0 && !trimmed.empty() && leading_blanks(all[i]) < 3) break;
    block.push_back(trimmed);
  }
  return block;
}

using text_checks::starts_with;

// The device's local "YYYY-MM-DD hh:mm:ss" after `key` in the first line that converts, in UTC.
std::optional<std::int64_t> time_after(const std::vector<std::string>& block, std::string_view key,
                                       std::int32_t offset_minutes) {
  // A line with the key whose value doesn't convert is passed over, and the search goes on.
  for (const std::string& line : block) {
    if (!starts_with(line, key)) continue;
    std::string value = core::text::trim(std::string_view(line).substr(key.size()));
    // "2024-05-01 10:00:00" becomes "2024-05-01T10:00:00Z", which reads the local clock as if it
    // were UTC. The offset is then taken off: at +120 minutes, 7,200,000 ms less gives 08:00 UTC.
    if (const std::size_t space = value.find(' '); space != std::string::npos) value[space] = 'T';
    value += 'Z';
    if (auto ms = adapters::util::parse_iso8601_ms(value)) {
      return *ms - static_cast<std::int64_t>(offset_minutes) * 60'000;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_packages(std::string_view output) {
  constexpr std::string_view kPrefix = "package:";
  std::vector<std::string> ids;
  for (std::string_view line : lines(output)) {
    if (!starts_with(line, kPrefix)) continue;
    // Only the first word after the prefix is taken, so whatever follows the id on the line is
    // dropped.
    const std::vector<std::string_view> rest = core::text::ascii_words(line.substr(kPrefix.size()));
    if (!rest.empty() && projects::looks_like_id(rest.front())) ids.emplace_back(rest.front());
  }
  std::sort(ids.begin(), ids.end());
  // `unique` drops only equal neighbours, so the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::optional<std::int32_t> parse_offset(std::string_view output) {
  const std::string text = core::text::trim(output);
  // The exact length makes the fixed indexes below valid; anything but a sign and four digits
  // gives none.
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  // "+0530" gives 5 * 60 + 30 = 330, and "-0330" gives -210.
  const std::int32_t total = hours * 60 + minutes;
  return text[0] == '-' ? -total : total;
}

// When the text has no block for `id`, the loops and time lookups find nothing and the result
// carries little more than the id.
App parse_package(std::string_view id, std::string_view text, std::int32_t offset_minutes) {
  const std::vector<std::string> block = block_of(id, text);
  App app;
  app.id = std::string(id);
  for (const std::string& line : block) {
    if (!starts_with(line, "pkgFlags=[")) continue;
    const std::vector<std::string_view> flags = core::text::ascii_words(line);
    // The flag must stand as a word of its own, as in "pkgFlags=[ DEBUGGABLE ]". The first such
    // line decides and later ones are not read.
    app.debuggable = std::find(flags.begin(), flags.end(), "DEBUGGABLE") != flags.end();
    break;
  }
  for (const std::string& line : block) {
    for (std::string_view word : core::text::ascii_words(line)) {
      if (starts_with(word, "versionName=")) {
        // 12 is the length of "versionName=". An empty value still counts as found and ends the
        // search.
        app.version = std::string(word.substr(12));
        break;
      }
    }
    // The inner break leaves only the words of one line; this one stops later lines from replacing
    // the version.
    if (app.version) break;
  }
  app.installed_ms = time_after(block, "lastUpdateTime=", offset_minutes);
  // The install time stands in only when no update time could be converted.
  if (!app.installed_ms) app.installed_ms = time_after(block, "firstInstallTime=", offset_minutes);
  return app;
}

}  // namespace quorvel::devices::android
