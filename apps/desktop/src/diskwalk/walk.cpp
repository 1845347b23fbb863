#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "quorvel/core/fs_identity.h"
#include "quorvel/desktop/diskwalk.h"
#include "quorvel/desktop/named_lock.h"

namespace quorvel::desktop::diskwalk {

namespace {

namespace fs = std::filesystem;

// The folders waiting to be listed (the newest is taken first) and how many are in hand.
struct Queue {
  std::vector<Task> pending;
  std::size_t in_hand = 0;
};

// The nodes met so far, in order; an entry's index is its position.
struct NodeEntry {
  fs::path path;
  std::size_t part = 0;
  std::optional<std::size_t> parent;
};

// What one worker counted, merged with the others' once every worker has ended.
struct Counted {
  std::vector<PartTotal> parts;
  std::vector<std::uint64_t> node_bytes;  // by node index; missing entries are 0

  void credit(std::size_t node, std::uint64_t bytes) {
    if (node >= node_bytes.size()) node_bytes.resize(node + 1, 0);
    node_bytes[node] += bytes;
  }
};

// One walk's shared state: the queue, the nodes and the links, each behind its own lock, and
// what the workers read without one.
class Walk {
 public:
  Walk(std::size_t parts, const PathSet& known, const PathSet& closed, const core::CancellationToken& token,
       const Progress& progress)
      : parts_(parts), known_(known), closed_(closed), token_(token), progress_(progress) {}

  // Counts what a root holds without a listing, or queues it.
  void start(const Root& root, std::vector<PartTotal>& totals) {
    if (root.part >= parts_) return;
    if (known_.contains(root.path.native())) {
      if (!root.own_folder) add_node(root.path, root.part, std::nullopt);
      return;
    }
    auto entry = read_entry(root.path);
    // A mount at a root is skipped as one met below: its bytes belong to another volume, or,
    // for a bind mount, are counted where the mounted folder lies.
    if (!entry || entry->mount_root) return;
    if (!entry->folder) {
      totals[root.part].bytes += entry->allocated;
      return;
    }
    Task task{std::nullopt, root.path, root.part, entry->device, 0};
    if (!root.own_folder) {
      task.node = add_node(root.path, root.part, std::nullopt);
      task.depth = 1;
    }
    queue_.lock()->pending.push_back(std::move(task));
  }

  // The loop of one worker thread; what it counted.
  Counted work() {
    Counted counted;
    counted.parts.assign(parts_, PartTotal{});
    auto buffer = std::make_unique<std::byte[]>(kListBuffer);
    std::vector<Task> children;
    while (std::optional<Task> task = take()) {
      children.clear();
      try {
        if (!stopping()) list(*task, {buffer.get(), kListBuffer}, counted, children);
      } catch (...) {
        // The worker's own counts may be half updated; the walk fails as a whole anyway.
        failed_ = true;
        children.clear();
      }
      finish(children);
    }
    return counted;
  }

  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

  std::vector<NodeEntry> take_nodes() { return std::move(*nodes_.lock()); }

 private:
  // The newest pending task, waiting while others are in hand; none once nothing is left.
  std::optional<Task> take() {
    auto queue = queue_.lock();
    queue.wait(wake_, [&] { return !queue->pending.empty() || queue->in_hand == 0; });
    if (queue->pending.empty()) {
      // Others may wait for the same news; wake-ups are broadcast so none is lost.
      wake_.notify_all();
      return std::nullopt;
    }
    Task task = std::move(queue->pending.back());
    queue->pending.pop_back();
    ++queue->in_hand;
    return task;
  }

  void finish(std::vector<Task>& children) {
    {
      auto queue = queue_.lock();
      for (Task& child : children) queue->pending.push_back(std::move(child));
      --queue->in_hand;
    }
    wake_.notify_all();
  }

  bool stopping() const { return token_.is_cancelled() || failed_.load(std::memory_order_relaxed); }

  void list(const Task& task, std::span<std::byte> buffer, Counted& counted, std::vector<Task>& children) {
    auto entries = read_dir(task.path, buffer);
    if (!entries) {
      counted.parts[task.part].complete = false;
      return;
    }
    std::uint64_t sum = 0;
    for (const Entry& entry : *entries) {
      if (entry.folder) child(task, entry, children);
      else sum += bytes_of(entry);
    }
    counted.parts[task.part].bytes += sum;
    if (task.node) counted.credit(*task.node, sum);
    const std::uint64_t total = counted_.fetch_add(sum, std::memory_order_relaxed) + sum;
    if (progress_) progress_(total);
  }

  std::uint64_t bytes_of(const Entry& file) {
    if (file.links < 2) return file.allocated;
    // Counted where it is met first, whichever part that is.
    const bool first = links_.lock()->insert(core::FileId{file.device, file.file_id}).second;
    return first ? file.allocated : 0;
  }

  void child(const Task& task, const Entry& folder, std::vector<Task>& children) {
    if (folder.device != task.device || folder.mount_root || !folder.name) return;
    Task next{task.node, task.path / *folder.name, task.part, task.device, task.depth};
    if (task.depth < 2) {
      next.node = add_node(next.path, task.part, task.node);
      next.depth = task.depth + 1;
    }
    const std::string& path = next.path.native();
    if (known_.contains(path) || (!closed_.empty() && closed_.contains(path))) return;
    children.push_back(std::move(next));
  }

  std::size_t add_node(const fs::path& path, std::size_t part, std::optional<std::size_t> parent) {
    auto nodes = nodes_.lock();
    nodes->push_back(NodeEntry{path, part, parent});
    return nodes->size() - 1;
  }

  const std::size_t parts_;
  const PathSet& known_;
  const PathSet& closed_;
  const core::CancellationToken& token_;
  const Progress& progress_;
  NamedLock<Queue> queue_{"queue lock"};
  std::condition_variable wake_;
  NamedLock<std::vector<NodeEntry>> nodes_{"nodes lock"};
  NamedLock<std::unordered_set<core::FileId>> links_{"links lock"};
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<bool> failed_{false};
};

// Runs `count` workers of `walk` and gives what each counted; fewer when threads ran out.
std::vector<Counted> run_workers(Walk& walk, unsigned count) {
  std::vector<Counted> results(count);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&walk, &out = results[i]] {
        try {
          out = walk.work();
        } catch (...) {
          walk.fail();
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (threads.empty()) walk.fail();
  results.resize(threads.size());
  return results;
}

std::vector<PartTotal> merge_parts(std::vector<PartTotal> totals, const std::vector<Counted>& workers) {
  for (const Counted& w : workers) {
    for (std::size_t p = 0; p < totals.size() && p < w.parts.size(); ++p) {
      totals[p].bytes += w.parts[p].bytes;
      totals[p].complete = totals[p].complete && w.parts[p].complete;
    }
  }
  return totals;
}

std::vector<Node> merge_nodes(std::vector<NodeEntry> entries, const std::vector<Counted>& workers) {
  std::vector<Node> nodes;
  nodes.reserve(entries.size());
  for (NodeEntry& e : entries) nodes.push_back(Node{e.parent, std::move(e.path), e.part, 0});
  for (const Counted& w : workers) {
    for (std::size_t i = 0; i < w.node_bytes.size() && i < nodes.size(); ++i) nodes[i].bytes += w.node_bytes[i];
  }
  // Parents come before their children, so one pass from the end gathers whole subtrees.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (nodes[i].parent) nodes[*nodes[i].parent].bytes += nodes[i].bytes;
  }
  return nodes;
}

}  // namespace

quorvel::Result<Walked, std::string> walk(const std::vector<Root>& roots, std::size_t parts, const PathSet& known,
                                          unsigned workers, const core::CancellationToken& token,
                                          const Progress& progress, const PathSet& closed) {
  Walk state(parts, known, closed, token, progress);
  std::vector<PartTotal> totals(parts);
  for (const Root& root : roots) state.start(root, totals);
  std::vector<Counted> counted = run_workers(state, workers < 1 ? 1 : workers);
  if (state.failed()) return std::string("disk walk worker");
  Walked out;
  out.parts = merge_parts(std::move(totals), counted);
  out.nodes = merge_nodes(state.take_nodes(), counted);
  return out;
}

}  // namespace quorvel::desktop::diskwalk
