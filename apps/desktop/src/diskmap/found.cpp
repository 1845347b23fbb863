// What the last scan found, and the folders of a part as the map lists them.

#include <algorithm>
#include <tuple>

#include "paths.h"
#include "quorvel/desktop/diskmap.h"

namespace quorvel::desktop::diskmap {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallest = 50'000'000;
constexpr std::size_t kTopNodes = 8;
constexpr std::size_t kChildNodes = 6;


void add_items(std::vector<FoundItem>& out, const std::vector<scan::ItemEntry>& items) {
  for (const auto& item : items) out.push_back(FoundItem{item.path, item.bytes});
}

void add_sized(std::vector<FoundItem>& out, const scan::ScanReport& report) {
  for (const auto& w : report.worktrees) {
    if (w.bytes) out.push_back(FoundItem{w.path, *w.bytes});
  }
  for (const auto& tool : report.tools) {
    if (tool.path) out.push_back(FoundItem{*tool.path, tool.bytes});
  }
}

// Sorted by path component by component, nested and repeated paths dropped after the first.
std::vector<FoundItem> outermost(std::vector<FoundItem> items) {
  // fs::path orders component by component, so an item's descendants follow it directly.
  std::sort(items.begin(), items.end(), [](const FoundItem& a, const FoundItem& b) {
    const int by_path = a.path.compare(b.path);
    return by_path != 0 ? by_path < 0 : a.bytes < b.bytes;
  });
  std::vector<FoundItem> kept;
  for (FoundItem& item : items) {
    if (!kept.empty() && at_or_under(item.path, kept.back().path)) continue;
    kept.push_back(std::move(item));
  }
  return kept;
}

// The bytes of the found items at or under `folder`; they lie together in the sorted list.
std::uint64_t found_under(const Found& found, const fs::path& folder) {
  auto it = std::lower_bound(found.items.begin(), found.items.end(), folder,
                             [](const FoundItem& item, const fs::path& p) { return item.path.compare(p) < 0; });
  std::uint64_t sum = 0;
  for (; it != found.items.end() && at_or_under(it->path, folder); ++it) sum += it->bytes;
  return sum;
}

std::uint64_t weight(const DiskNode& node) {
  const std::uint64_t sum = node.bytes + node.found_bytes;
  return sum < node.bytes ? UINT64_MAX : sum;
}

// Keeps the nodes of at least 50 MB counted or found, the largest first (ties in order), at most `limit`.
std::vector<DiskNode> largest(std::vector<DiskNode> nodes, std::size_t limit) {
  std::erase_if(nodes, [](const DiskNode& n) { return weight(n) < kSmallest; });
  std::stable_sort(nodes.begin(), nodes.end(), [](const DiskNode& a, const DiskNode& b) { return weight(a) > weight(b); });
  if (nodes.size() > limit) nodes.resize(limit);
  return nodes;
}

DiskNode node_of(const diskwalk::Node& n, const Found& found) {
  return DiskNode{n.path, n.bytes, found_under(found, n.path), {}};
}

}  // namespace

Found found_in(const scan::ScanReport& report) {
  std::vector<FoundItem> items;
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.leftovers, &report.device_items}) {
    add_items(items, *list);
  }
  add_sized(items, report);
  Found found;
  found.items = outermost(std::move(items));
  for (const auto& runtime : report.devices.runtimes) found.runtime_bytes += runtime.bytes;
  return found;
}

std::vector<DiskNode> inside_of(const std::vector<diskwalk::Node>& nodes, const Found& found, std::size_t part) {
  std::vector<std::vector<std::size_t>> children(nodes.size());
  std::vector<std::size_t> tops;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].part != part) continue;
    if (nodes[i].parent) children[*nodes[i].parent].push_back(i);
    else tops.push_back(i);
  }
  std::vector<DiskNode> out;
  for (std::size_t top : tops) {
    DiskNode node = node_of(nodes[top], found);
    std::vector<DiskNode> inside;
    for (std::size_t c : children[top]) inside.push_back(node_of(nodes[c], found));
    node.inside = largest(std::move(inside), kChildNodes);
    out.push_back(std::move(node));
  }
  return largest(std::move(out), kTopNodes);
}

}  // namespace quorvel::desktop::diskmap
