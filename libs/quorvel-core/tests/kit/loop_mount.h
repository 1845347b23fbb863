#pragma once
// A small file system of a chosen type, made in a sparse image file and loop-mounted for the
// length of a test. Needs root (CI runs as root) and the file system's mkfs tool.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testkit.h"

namespace quorvel::testkit {

class LoopMount {
 public:
  // Makes a btrfs image inside a fresh temporary folder and mounts it. When that can't be done
  // (not root, no loop devices, no mkfs.btrfs), returns null and puts the reason in `why`.
  static std::unique_ptr<LoopMount> btrfs(std::string* why);

  // Unmounts (lazily, so a descriptor a failed test left open can't keep it mounted) and
  // removes the image.
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  const fs::path& mount_point() const { return mount_point_; }
  fs::path operator/(const fs::path& rel) const { return mount_point_ / rel; }

 private:
  LoopMount() = default;
  std::unique_ptr<TempDir> dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

// The folder `source` mounted a second time at the existing folder `target`, for the length of
// a test: one folder under two paths that no link resolution joins. Needs root.
class BindMount {
 public:
  // Returns null, with the reason in `why`, when the mount can't be made here.
  static std::unique_ptr<BindMount> make(const fs::path& source, const fs::path& target, std::string* why);

  // Unmounts lazily, so the folder is gone from `target` before the test removes its tree.
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

 private:
  explicit BindMount(fs::path target) : target_(std::move(target)) {}
  fs::path target_;
};

// Runs a program found on PATH with `args`, its output discarded; its exit status, or -1 when it
// could not be started or did not exit normally.
int run_quietly(const std::vector<std::string>& args);

}  // namespace quorvel::testkit
