#pragma once
// The pieces of a tree's signature, shared by the signature walk and the measuring walk so that
// both give the same value however they order their work.
//
// Each folder has a node: a hash of its inode, device and modification time, of the inode, size,
// blocks and times of its files that tools grow in place, and of the nodes of its child folders,
// all children taken in name order. The root of another mount gets a leaf of its inode, device
// and modification time and is never entered. A tree's signature is the hash of the root's path,
// written from its components, and of the root's node: a walk may visit folders in any order,
// and a folder measured earlier lends its node to the folders holding it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::core::signature {

// Whether the file `name` is of a kind that tools grow or shrink in place, which leaves its
// folder unchanged: disk images and emulator state, databases with their journals, logs and
// append-only transcripts.
bool grown_in_place(std::string_view name);

// One folder's node under construction.
class Node {
 public:
  // Starts the node of the folder whose metadata is `st`.
  explicit Node(const struct stat& st);

  // A file grown in place, `st` its metadata.
  void grown_file(std::string_view name, const struct stat& st);
  // A child folder whose node is `node`.
  void folder(std::string_view name, std::uint64_t node);
  // A child that is the root of another mount, `st` its metadata: hashed, never entered.
  void mount(std::string_view name, const struct stat& st);

  // The node's value, its children taken in name order.
  std::uint64_t finish();

 private:
  struct Part {
    std::string name;
    std::uint64_t value;
    bool operator<(const Part& o) const { return name < o.name; }
  };
  void add(std::string_view name, char kind, std::uint64_t value);

  std::uint64_t head_;
  std::vector<Part> parts_;
};

// The signature of the tree at `path` whose root folder's node is `root`.
std::uint64_t of_tree(const std::filesystem::path& path, std::uint64_t root);

// A folder of a depth-first walk waiting for its children's nodes. A walk counts each child
// folder it pushes in its parent's `waiting` and calls `settle` when a folder is listed (or
// could not be) and when a child is done.
struct Pending {
  std::shared_ptr<Pending> parent;  // null for the root
  std::string name;                 // in the parent
  Node node;
  std::size_t waiting = 0;  // child folders pushed and not yet done
  bool listed = false;

  Pending(std::shared_ptr<Pending> parent_, std::string name_, const struct stat& st)
      : parent(std::move(parent_)), name(std::move(name_)), node(st) {}
};
using PendingPtr = std::shared_ptr<Pending>;

// While `folder` is listed and no child of it waits, its node is done and goes to its parent,
// and so on up. Gives the root's node once that one is done.
std::optional<std::uint64_t> settle(PendingPtr folder);

}  // namespace quorvel::core::signature
