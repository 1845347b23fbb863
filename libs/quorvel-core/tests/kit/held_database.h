#pragma once
// A SQLite database held under an exclusive lock by another process, for as long as this object
// lives: what a running program holding its own database looks like to a reader.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace quorvel::testkit {

class HeldDatabase {
 public:
  // Forks a child that opens `path`, begins a transaction with `begin` (an exclusive one unless
  // given) and waits until this object goes; `locked()` says whether it got the lock.
  explicit HeldDatabase(const std::filesystem::path& path, const char* begin = "BEGIN EXCLUSIVE;") {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      sqlite3* db = nullptr;
      const bool locked = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
      char byte = locked ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    locked_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~HeldDatabase() {
    ::close(hold_);
    ::waitpid(pid_, nullptr, 0);
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool locked_ = false;
};

}  // namespace quorvel::testkit
