#pragma once
// The clean lock of a data folder held by another program, as the command-line tool holds it: a
// real flock(1) process that writes `text` into the lock file once it has the lock and keeps it
// until the holder is destroyed.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testkit.h"

namespace quorvel::desktop::desk_kit {

class CleanLockHolder {
 public:
  CleanLockHolder(const std::filesystem::path& data_dir, const std::string& text) {
    std::filesystem::create_directories(data_dir);
    const std::filesystem::path file = data_dir / "clean.lock";
    const std::string script = "printf '%s' '" + text + "' > '" + file.string() + "'; exec cat > /dev/null";
    int release[2];
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(release[0], 0);
      ::close(release[1]);
      ::execl("/usr/bin/flock", "flock", "-n", file.c_str(), "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(release[0]);
    release_ = release[1];
    for (int i = 0; i < 3000 && testkit::read_file(file).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CleanLockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CleanLockHolder(const CleanLockHolder&) = delete;
  CleanLockHolder& operator=(const CleanLockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace quorvel::desktop::desk_kit
