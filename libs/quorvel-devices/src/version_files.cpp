// The version key and the readers of Gradle wrapper, build and `.ini` texts.

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "text_checks.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::devices {

namespace {

using text_checks::is_digit;

// The lines of `text` split at line feeds, each without a final carriage return. A text ending
// in a line feed has no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines are kept as empty views, so
  // indexes stay in step between texts with the same line feeds: "a\r\n\nb\n" gives "a", "" and
  // "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The maximal runs of ASCII digits and "." in `text`, each trimmed of "." at both ends.
std::vector<std::string_view> number_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i]) && text[i] != '.') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && run.front() == '.') run.remove_prefix(1);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    // A run of dots alone is pushed as an empty view, as for the dot in "a.b". Callers must put up
    // with it; their checks on part count or length drop it.
    out.push_back(run);
    i = end;
  }
  return out;
}

// Returns at least one part, even for an empty run, and keeps empty parts between dots: "1..2"
// gives "1", "" and "2".
std::vector<std::string_view> dot_parts(std::string_view run) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = run.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(run.substr(start));
      return parts;
    }
    parts.push_back(run.substr(start, dot - start));
    start = dot + 1;
  }
}

// 26.1.10909125 is shaped like an NDK version; 34.0.0 is not (its last part is too short).
bool is_ndk_shaped(std::string_view run) {
  const auto parts = dot_parts(run);
  // Neighbouring dots inside a run survive the trimming, so the first two parts are tested for
  // being empty.
  return parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && parts[2].size() > 6;
}

bool has_ndk_run(std::string_view text) {
  for (std::string_view run : number_runs(text))
    if (is_ndk_shaped(run)) return true;
  return false;
}

// Expects text already in lower case. A plugin name found anywhere counts, so the shorter names
// also catch catalog aliases such as "libs.plugins.android.library".
bool is_android_module(std::string_view lower) {
  for (std::string_view plugin : {"com.android.application", "com.android.library", "com.android.test",
                                  "com.android.dynamic-feature", "android.application", "android.library"}) {
    if (contains(lower, plugin)) return true;
  }
  return false;
}

}  // namespace

// Collects every run of digits and treats all else as a separator, so text in between doesn't end
// the key: "8.10-rc-1" gives 8, 10, 1. Text without digits gives an empty key.
VersionKey version_key(std::string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  VersionKey key;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      // Sticks at the 64-bit maximum instead of wrapping, which would make a huge number sort as a
      // small one.
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    key.push_back(value);
  }
  return key;
}

// Section headings aren't tracked, so the key matches in any section. The comparison is exact,
// including case.
std::optional<std::string> ini_value(std::string_view text, std::string_view key) {
  for (std::string_view line : lines_of(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (core::text::trim(line.substr(0, eq)) != key) continue;
    std::string value = core::text::trim(line.substr(eq + 1));
    // A key with an empty value doesn't end the search; a later line with the same key may still
    // supply one.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> wrapper_version(std::string_view text) {
  for (std::string_view raw : lines_of(text)) {
    const std::string line = core::text::trim(raw);
    // The trimmed line must begin with the key, so one commented out with "#" is passed over.
    if (line.rfind("distributionUrl", 0) != 0) continue;
    // The first distributionUrl line decides, even when a later one would give a version.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string url = core::text::trim(std::string_view(line).substr(eq + 1));
    const std::size_t slash = url.rfind('/');
    std::string_view name = std::string_view(url).substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view kZip = ".zip", kPrefix = "gradle-";
    if (name.size() < kZip.size() || name.substr(name.size() - kZip.size()) != kZip) return std::nullopt;
    name.remove_suffix(kZip.size());
    // The minimum is "gradle-", at least one character of version, and four for the flavour. It
    // makes the two `substr` calls below safe from underflow and rejects "gradle--bin".
    if (name.size() < kPrefix.size() + 1 + 4 || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::string_view flavour = name.substr(name.size() - 4);
    if (flavour != "-bin" && flavour != "-all") return std::nullopt;
    // From "gradle-8.7-bin", 14 characters long, this takes 14 - 7 - 4 = 3 characters starting at
    // 7: "8.7".
    return std::string(name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4));
  }
  return std::nullopt;
}

// Adds what one build file says to `use`. Versions are only inserted and the unpinned flags only
// set, so several files can be read into the same `use` without one undoing another.
void read_build_file(std::string_view text, AndroidUse& use) {
  const std::string lower = core::text::ascii_lower(text);
  const bool module = is_android_module(lower);

  // Searches the whole text, not just "ndkVersion" lines, so a version held in a variable
  // elsewhere in the file is found too.
  for (std::string_view run : number_runs(text))
    if (is_ndk_shaped(run)) use.ndk_versions.emplace(run);

  // ASCII lower-casing keeps every byte in place, so the two texts split into the same lines.
  const auto lines = lines_of(text);
  const auto lower_lines = lines_of(lower);
  bool saw_ndk_line = false, saw_build_tools_line = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view keyed = lower_lines[i];
    // Keys count only before a comment mark; the numbers come from the whole line.
    if (const std::size_t comment = keyed.find("//"); comment != std::string_view::npos) keyed = keyed.substr(0, comment);
    if (contains(keyed, "ndkversion")) {
      saw_ndk_line = true;
      // The line names the key but no version, as when it refers to a variable, so which NDK it
      // means isn't known from here.
      if (!has_ndk_run(lines[i])) use.ndk_unpinned = true;
    }
    if (contains(keyed, "buildtools")) {
      saw_build_tools_line = true;
      bool found = false;
      for (std::string_view run : number_runs(lines[i])) {
        // Build tools versions have three parts: `buildToolsVersion "34.0.0"` records 34.0.0,
        // while a run such as "34" is passed over.
        if (dot_parts(run).size() != 3) continue;
        use.build_tools.emplace(run);
        found = true;
      }
      if (!found) use.build_tools_unpinned = true;
    }
    if (contains(keyed, "compilesdk")) {
      bool found = false;
      for (std::string_view run : number_runs(lines[i])) {
        // An API level is a bare number of two or three digits: `compileSdk = 34` records 34. Runs
        // with a dot are left out, so a library version on the same line isn't taken for a level.
        if (contains(run, ".") || run.size() < 2 || run.size() > 3) continue;
        use.compile_sdks.emplace(run);
        found = true;
      }
      if (!found) use.platform_unpinned = true;
    }
  }

  if (module) {
    // A module with an "android {" block that doesn't mention the key gets its platform from
    // somewhere else, so none can be ruled out by this file.
    if (!contains(lower, "compilesdk") && contains(lower, "android {")) use.platform_unpinned = true;
    // Leaving the build tools version out is normal in a module, as the Android Gradle plugin then
    // picks its default.
    if (!saw_build_tools_line) use.build_tools_unpinned = true;
  }
  // Applies to files that aren't modules too: native build settings without an "ndkVersion" line
  // mean an NDK is used, but not which one.
  if (!saw_ndk_line && (contains(lower, "externalnativebuild") || contains(lower, "ndk {"))) use.ndk_unpinned = true;
}

}  // namespace quorvel::devices
