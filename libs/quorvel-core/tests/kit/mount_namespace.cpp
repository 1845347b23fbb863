/*
 * Runs checks in forked children and carries their text back through a pipe, so that changes to
 * mounts or process state stay out of the test process. The namespace variants build on
 * run_in_child and put one byte before the result, 'y' when the set-up worked and 'n' when not;
 * they strip it or turn it into nullopt. check_with_own_processes uses the same path to bring test
 * failures back.
 */
#include "mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace quorvel::testkit {

namespace {

// A pipe may take only part of the data at a time, so this goes on from `off` until all is written
// or an error ends it.
void write_all(int fd, const std::string& out) {
  std::size_t off = 0;
  while (off < out.size()) {
    const ssize_t n = ::write(fd, out.data() + off, out.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string run_in_child(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return reason("child failed: pipe");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return reason("child failed: fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = check();
    } catch (const std::exception& e) {
      out = std::string("child failed: ") + e.what();
    }
    write_all(fds[1], out);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  // Reads to the end before waiting: a result larger than the pipe's buffer blocks the child until
  // it is read, so waiting first would hang both. The end shows only because the parent closed its
  // own write end.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This is the raw wait status, not the exit code: a child killed by signal 9 typically gives
  // "child failed: status 9".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
  return result;
}

std::optional<std::string> run_in_private_mounts(const std::function<std::string()>& check) {
  // The first byte says whether the namespace was made.
  std::string out = run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "n";
    // Without this, mounts made below a shared mount would propagate back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "n";
    return "y" + check();
  });
  // Tested before the marker byte, since a failure text has none and its 'c' would otherwise pass
  // for a namespace that couldn't be made.
  if (out.rfind("child failed:", 0) == 0) return out;
  if (out.empty() || out[0] != 'y') return std::nullopt;
  return out.substr(1);
}

std::optional<std::string> run_with_own_processes(const std::function<std::string()>& check) {
  // The first byte says whether the namespaces were made.
  std::string out = run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) return "n";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "n";
    // Only the next child enters the new process-id namespace, as its first process.
    return run_in_child([&]() -> std::string {
      // Has to happen in this inner child: a proc mount shows the process-id namespace of the
      // process that mounts it, and the outer child is still in the old one.
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return "n";
      return "y" + check();
    });
  });
  if (out.rfind("child failed:", 0) == 0) return out;
  if (out.empty() || out[0] != 'y') return std::nullopt;
  return out.substr(1);
}

void check_with_own_processes(const std::function<void()>& body) {
  // What is buffered now would be printed twice, by both processes.
  std::fflush(nullptr);
  const std::optional<std::string> out = run_with_own_processes([&] {
    body();
    std::fflush(nullptr);  // the child ends without flushing
    // Failures recorded in the child stay in its copy of memory, so this word is what tells the
    // parent about them.
    return std::string(::testing::Test::HasFailure() ? "failed" : "");
  });
  if (!out) {
    body();
  } else if (!out->empty()) {
    ADD_FAILURE() << (*out == "failed" ? std::string("the checks failed in the child (see above)") : *out);
  }
}

std::string bind_mount(const fs::path& source, const fs::path& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return reason("mount --bind");
  return {};
}

std::string tmpfs_mount(const fs::path& target, const std::string& options) {
  // A tmpfs has no device behind it, so the first argument is only a label shown in the mount
  // table.
  if (::mount("quorvel-test", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return reason("mount tmpfs");
  return {};
}

}  // namespace quorvel::testkit
