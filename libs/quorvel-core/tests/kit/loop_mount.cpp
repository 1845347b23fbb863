/*
 * Makes mounts that last as long as an object: a btrfs file system in an image file, or a second
 * mount of an existing folder. The factories report a failed step through `why` and a null result,
 * and the destructors detach the mount. External tools go through run_quietly, which reduces each
 * run to an exit status.
 */
#include "loop_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace quorvel::testkit {

int run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The cast only suits the signature: posix_spawnp doesn't change the strings, and `args`
  // outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; trying again keeps the child from being left unreaped.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<LoopMount> LoopMount::btrfs(std::string* why) {
  if (geteuid() != 0) {
    *why = "loop mounting needs root";
    return nullptr;
  }
  std::unique_ptr<LoopMount> m(new LoopMount());
  m->dir_ = std::make_unique<TempDir>("quorvel-loop");
  const fs::path image = *m->dir_ / "fs.img";
  m->mount_point_ = m->dir_->dir("mnt");
  {
    // Sparse: the image takes only the blocks btrfs writes.
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // 256 << 20 is 268435456 bytes, 256 MiB.
    if (fd < 0 || ::ftruncate(fd, 256LL << 20) != 0) {
      if (fd >= 0) ::close(fd);
      *why = "cannot create the image file";
      return nullptr;
    }
    ::close(fd);
  }
  if (run_quietly({"mkfs.btrfs", "-q", "-f", image.string()}) != 0) {
    *why = "mkfs.btrfs failed or is not installed";
    return nullptr;
  }
  if (run_quietly({"mount", "-o", "loop", image.string(), m->mount_point_.string()}) != 0) {
    *why = "mount -o loop failed (no loop devices or no permission here)";
    return nullptr;
  }
  // Set only after the mount succeeded, so the early returns above destroy an object that unmounts
  // nothing.
  m->mounted_ = true;
  return m;
}

LoopMount::~LoopMount() {
  // The destructor's body runs before the members are destroyed, so the mount is detached before
  // `dir_` goes.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

std::unique_ptr<BindMount> BindMount::make(const fs::path& source, const fs::path& target, std::string* why) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = std::string("mount --bind failed: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<BindMount>(new BindMount(target));
}

BindMount::~BindMount() { ::umount2(target_.c_str(), MNT_DETACH); }

}  // namespace quorvel::testkit
