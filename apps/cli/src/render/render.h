#pragma once
// The text report: one scan report as the sections a person reads in a terminal, sized and,
// on a terminal, coloured. Only reads the report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/core/model.h"
#include "quorvel/scan/report.h"

namespace quorvel::cli::render {

// How the report is shown.
struct Style {
  std::filesystem::path home;        // shown as "~"
  std::filesystem::path claude_tmp;  // Claude Code's per-session scratch folder, shown short
  bool color = false;
  bool details = false;  // every reason of every item, and the agents' stores
  bool all = false;      // every item, device and problem

  // `path` as text (invalid UTF-8 replaced), then shortened.
  std::string path(const std::filesystem::path& path) const;
  // `text` with the Claude Code scratch folder and the home folder shortened.
  std::string shorten(std::string_view text) const;
  // The risk word padded to 8 and painted with its class's colour.
  static std::string risk(bool color, core::RiskClass risk);
};

// The whole report text; it ends with a line feed.
std::string render(const scan::ScanReport& report, const Style& style);

// A byte count in decimal units: "999 B", "999 KB", "999 MB", "1.0 GB".
std::string size(std::uint64_t bytes);

// Appends the reason lines of one item: every reason with details on, else the one that
// matters most (none when every check passed).
void render_reasons(std::string& out, const core::Assessment& assessment, const Style& style);

// Appends one line of the clean-up potential for `risk` (nothing when the class is empty).
void render_totals(std::string& out, core::RiskClass risk, const scan::RiskTotal& total, const Style& style);

// Characters, not bytes, of UTF-8 text.
std::size_t width(std::string_view text);

}  // namespace quorvel::cli::render
