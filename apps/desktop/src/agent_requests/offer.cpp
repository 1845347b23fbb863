// The "agent" offer made of what the agents asked for and what the new report still lists.
#include <algorithm>
#include <set>

#include "quorvel/core/numbers.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/agent_requests.h"

namespace quorvel::desktop::agent_requests {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

// The report entry at `path` in `rows`, compared component by component; none when absent.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, const Components& path) {
  for (const Row& row : rows) {
    if (core::path::components(row.path) == path) return &row;
  }
  return nullptr;
}

// Artifacts are searched first, then scratch items, then caches, and the first hit wins. The
// pointer leads into `report`, so it is good only while that report lives and its rows stay put.
const scan::ItemEntry* find_item(const scan::ScanReport& report, const Components& path) {
  for (const auto* rows : {&report.artifacts, &report.scratch, &report.caches}) {
    if (const auto* row = find_row(*rows, path)) return row;
  }
  return nullptr;
}

// What the offer gathers, with the components of each path already in it.
class Gathered {
 public:
  // Looks for `asked` among the items first and among the worktrees only when no item has that
  // path, so a path listed as both is offered once, as an item. A path the report does not list is
  // dropped without a word.
  void add(const fs::path& asked, const scan::ScanReport& report) {
    const Components key = core::path::components(asked);
    if (const auto* item = find_item(report, key)) {
      // The insert tells whether the path is new: one asked for by two requests, or carried over
      // and asked for again, is listed and counted once.
      if (paths_seen_.insert(key).second) {
        paths_.push_back(item->path);
        bytes_ = core::saturating_add(bytes_, item->bytes);
      }
      return;
    }
    if (const auto* worktree = find_row(report.worktrees, key)) {
      if (worktrees_seen_.insert(key).second) {
        worktrees_.push_back(worktree->path);
        // A worktree without a known size is still offered but adds nothing, so the total can be
        // lower than what the offer holds.
        if (worktree->bytes) bytes_ = core::saturating_add(bytes_, *worktree->bytes);
      }
    }
  }

  // Moves the gathered lists out, hence callable only on an rvalue.
  std::optional<Offer> offer(std::string label, std::int64_t now_ms, std::int64_t scan_at_ms) && {
    if (paths_.empty() && worktrees_.empty()) return std::nullopt;
    Offer offer;
    offer.source = OfferSource::agent;
    offer.label = std::move(label);
    offer.paths = std::move(paths_);
    offer.worktrees = std::move(worktrees_);
    offer.at_ms = now_ms;
    offer.scan_at_ms = scan_at_ms;
    offer.bytes = bytes_;
    return offer;
  }

 private:
  std::vector<fs::path> paths_;
  std::vector<fs::path> worktrees_;
  std::set<Components> paths_seen_;
  std::set<Components> worktrees_seen_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

// Joins the distinct client names in sorted order: requests from "b", "a" and "b" give "a, b".
std::string label_of(const std::vector<ops::requests::Request>& requests) {
  std::set<std::string> clients;  // std::string orders by bytes
  for (const auto& r : requests) clients.insert(r.client);
  std::string label;
  for (const auto& c : clients) {
    if (!label.empty()) label += ", ";
    label += c;
  }
  return label;
}

// The order of `asked` is kept within the items and within the worktrees.
std::optional<Offer> offer_of(const std::vector<fs::path>& asked, const scan::ScanReport& report, std::string label,
                              std::int64_t now_ms) {
  Gathered gathered;
  for (const auto& path : asked) gathered.add(path, report);
  return std::move(gathered).offer(std::move(label), now_ms, report.generated_at_ms);
}

}  // namespace quorvel::desktop::agent_requests
