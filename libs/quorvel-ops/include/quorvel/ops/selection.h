#pragma once
// What the user (or an automatic rule) picked from the last scan, and turning each pick into the
// executor's `Target`. Nothing is cleaned on the strength of what the interface sends: every
// pick is looked up again in the last scan's output and the target is built from what the scan
// found there, or the pick is refused with a text that asks for a new scan.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/executor/plan.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/options.h"

namespace quorvel::ops::selection {

// The kinds of item a user can pick, in their fixed order.
enum class ItemKind : std::uint8_t {
  artifact,
  scratch,
  worktree,
  claude_project,
  claude_archive,
  cache,
  leftover,
  process,
  tool,
  emulator,
};

inline constexpr std::array<ItemKind, 10> kItemKinds = {
    ItemKind::artifact, ItemKind::scratch,  ItemKind::worktree, ItemKind::claude_project, ItemKind::claude_archive,
    ItemKind::cache,    ItemKind::leftover, ItemKind::process,  ItemKind::tool,           ItemKind::emulator,
};

// "artifact", "claude_project"...
std::string_view json_name(ItemKind kind);

// One picked item.
struct Selection {
  std::string path;  // as the report shows it; for a tool item, the entry's `id`
  ItemKind kind = ItemKind::artifact;
  bool acknowledge_review = false;
  std::optional<std::uint32_t> pid;  // for `process` items
  bool operator==(const Selection&) const = default;
};

// Reads one selection from a JSON value: an object with "path" and "kind" (required),
// "acknowledge_review" (false when absent) and "pid" (a number or null); other keys are ignored.
// Also an array of two to four values in that order. Fails with the reader's text: a missing
// key, a value of the wrong type, or an unknown kind (the text lists the ten names).
TextResult<Selection> from_json(const core::Json& value);
// The same from JSON text, where a key given twice is refused too.
TextResult<Selection> parse(std::string_view text);

// "{path} is not part of the last scan; scan again first"
std::string not_in_scan(std::string_view path);
inline constexpr std::string_view kProcessNotInScan = "This process is not part of the last scan; scan again first";

// The target the last scan found for `selection`, built from copies of what `output` holds, or
// the refusal text. Paths are compared component by component without touching the disk.
// A tool item is found by its entry's `id`; its target path is the entry's path, or the `id`
// for an entry that lies nowhere on disk.
TextResult<executor::plan::Target> resolve(const scan::ScanOutput& output, const Selection& selection);

// `resolve` for many selections against one scan output: each list of the output is indexed by
// path the first time a selection of its kind asks, so thousands of picks cost n log n rather than
// a look through the whole list each. Borrows `output`, which must not change meanwhile; one
// thread at a time.
class Resolver {
 public:
  explicit Resolver(const scan::ScanOutput& output);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  TextResult<executor::plan::Target> resolve(const Selection& selection) const;

 private:
  struct Index;
  const scan::ScanOutput& output_;
  std::unique_ptr<Index> index_;
};

}  // namespace quorvel::ops::selection
