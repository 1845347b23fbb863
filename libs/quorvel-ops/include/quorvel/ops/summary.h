#pragma once
// The digest of the last scan that the desktop writes after every scan, so that the command
// line and the agent server can say what it found without scanning again: `summary.json` in the
// data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::ops::summary {

// The format written under "schema"; readers refuse a greater one.
inline constexpr std::uint32_t kSchema = 1;
// How many of the largest ready items are kept.
inline constexpr std::size_t kTopItems = 5;

// One item ready to clean.
struct Item {
  std::filesystem::path path;
  std::string kind;  // the report's kind of the item
  std::uint64_t bytes = 0;
  bool operator==(const Item&) const = default;
};

struct Summary {
  std::uint32_t schema = kSchema;
  std::int64_t at_ms = 0;
  std::vector<std::filesystem::path> roots;
  std::uint64_t ready_bytes = 0;
  std::uint64_t ready_items = 0;
  std::uint64_t review_bytes = 0;
  std::uint64_t review_items = 0;
  std::uint64_t blocked_bytes = 0;
  std::uint64_t unknown_bytes = 0;
  std::vector<Item> top;  // the largest safe build folders, scratch folders and caches
  bool operator==(const Summary&) const = default;
};

// The digest of `report`: its time, roots and totals, and the five largest safe items of its
// artifacts, scratch and caches lists (largest first, equal sizes in list order). Leftovers,
// device items, worktrees, tools and processes never enter `top`.
Summary from_report(const scan::ScanReport& report);

// The JSON text, keys in field order, indented by two spaces; fails for a path that is not valid
// UTF-8.
core::Result<std::string> to_json_text(const Summary& summary);

// Stores `summary` as `summary.json` in `data_dir`: the folder is made when missing (0700, as
// the journal's), the text goes to `summary.json.tmp` (mode 0600 whatever an old one had),
// is flushed to disk and renamed over the file. Fails with the I/O error of the step that
// failed; the old file stays until the rename.
core::Result<void> write(const std::filesystem::path& data_dir, const Summary& summary);

// Reads `summary.json` in `data_dir`: none when the file does not exist. Fails with the system's
// text when it can't be read (a folder, not a regular file, not UTF-8), with the JSON reader's
// text when it is not one object holding every member of `Summary` with its type (members it
// does not know are skipped), and with "made by a newer Quorvel; update the command line tool"
// for a schema of 2 or more. Only reads.
TextResult<std::optional<Summary>> read(const std::filesystem::path& data_dir);

}  // namespace quorvel::ops::summary

namespace quorvel::ops {
using summary::Summary;
}  // namespace quorvel::ops
