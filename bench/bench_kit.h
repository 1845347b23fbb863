#pragma once
// Small helpers the benchmark programs share: stopping with a reason, making generated trees
// through folder descriptors, and running a peer program with its output sent to a file.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Stops the program, naming what failed and the system's reason.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The folder `name` inside the open folder `at`, opened; stops the program when it can't be.
inline int open_dir(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die(std::string("open folder ") + name);
  return fd;
}

// Makes (or keeps) the folder `name` inside `at` and opens it.
inline int make_dir(int at, const std::string& name) {
  if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + name);
  return open_dir(at, name.c_str());
}

// Runs `args` (the program found on PATH) with its output in `out_file` and its errors
// discarded; its exit status, or -1 when it could not start or did not exit normally.
inline int run(const std::vector<std::string>& args, const char* out_file = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines `cmd` prints, written through `scratch_file` (the names it prints hold no line feed);
// stops the program when it fails.
inline std::vector<std::string> lines_of(const std::vector<std::string>& cmd, const char* scratch_file) {
  if (run(cmd, scratch_file) != 0) die(cmd.front());
  std::vector<std::string> lines;
  FILE* f = std::fopen(scratch_file, "r");
  if (!f) die("read the output of " + cmd.front());
  char* line = nullptr;
  size_t cap = 0;
  for (ssize_t n; (n = ::getline(&line, &cap, f)) > 0;) lines.emplace_back(line, line[n - 1] == '\n' ? n - 1 : n);
  std::free(line);
  std::fclose(f);
  return lines;
}

// A time as find prints it ("1734000000.1234567890") in whole milliseconds, without rounding.
inline std::int64_t ms_of(const std::string& t) {
  const auto dot = t.find('.');
  std::int64_t ms = std::stoll(t.substr(0, dot)) * 1000;
  if (dot != std::string::npos) ms += std::stoll((t.substr(dot + 1) + "000").substr(0, 3));
  return ms;
}

// Runs `job(i)` for i in [0, n) on 8 threads.
template <class Job>
void in_parallel(std::size_t n, Job job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) job(i);
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace bench
