#pragma once
// Pieces shared by the Android device tests: stand-in processes started with an argument list
// (emulators, an adb server), AVDs written into a temporary home, and a process table read with
// argument vectors.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/process.h"
#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::devices::test {

namespace fs = std::filesystem;

// A stand-in program run with `args`, sleeping until it is killed and reaped with the object.
class Running {
 public:
  Running(const fs::path& program, const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::setenv("STANDIN_SLEEP_MS", "120000", 1);
      ::unsetenv("STANDIN_RULES");
      ::unsetenv("STANDIN_RECORD");
      std::vector<std::string> all{program.string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // Wait until the exec shows: the process runs the program with the arguments.
    safety::testing::wait_until([&] {
      auto p = core::process::read(pid_);
      return p && p->executable && p->executable->filename() == program.filename();
    });
  }
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// The processes of `uid` (none: of every user) read with their argument vectors.
inline core::ProcessTable table_with_args(std::optional<std::uint32_t> uid = core::process::current_uid()) {
  core::SnapshotOptions options;
  options.with_args = true;
  options.uid = uid;
  return core::ProcessTable::snapshot(options);
}

// A table read with argument vectors that holds only the processes `pids` (of any user), so that
// emulators and adb servers other tests or programs run on this machine stay out of sight.
inline core::ProcessTable table_of(const std::vector<std::uint32_t>& pids) {
  const core::ProcessTable all = table_with_args(std::nullopt);
  std::map<std::uint32_t, core::Process> kept;
  for (std::uint32_t pid : pids) {
    if (const core::Process* p = all.get(pid)) kept.emplace(pid, *p);
  }
  return core::ProcessTable::from_processes(std::move(kept), all.taken_at_ms());
}

// An AVD in `home`: "{name}.ini" pointing at "{name}.avd" with `target`, and its config.ini.
inline fs::path make_avd(const fs::path& home, const std::string& name, const std::string& target = "android-34",
                         const std::string& config = "") {
  const fs::path folder = home / ".android/avd" / (name + ".avd");
  testkit::write_file(folder / "config.ini", config);
  testkit::write_file(home / ".android/avd" / (name + ".ini"),
                      "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\npath.rel=avd/" + name +
                          ".avd\ntarget=" + target + "\n");
  return folder;
}

}  // namespace quorvel::devices::test
