#pragma once
// A program started with pipes on its standard input, output and error, for the tests that talk
// to the real `quorvel mcp` as an agent does.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli::mcp::testing {

class Child {
 public:
  // Starts `program` with `args` and exactly the environment `env` ("NAME=value" entries).
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the program's input; false when the pipe broke.
  bool write(std::string_view bytes);
  void close_input();
  // Stops reading standard output: the program's writes then fail.
  void close_output();
  // The next line of standard output without its line feed; none at its end or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Everything left on standard output until it closes.
  std::string read_rest(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::string read_stderr();
  // Waits for the program to end; its exit status, or 128 + the signal; none after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // A field of /proc/<pid>/status in kB ("VmHWM"); none when it can't be read.
  std::optional<long> status_kb(std::string_view field) const;

 private:
  bool fill(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  bool out_closed_ = false;
  std::optional<int> status_;
};

// The environment a test server runs in: HOME and PATH only.
std::vector<std::string> home_env(const std::filesystem::path& home);

}  // namespace quorvel::cli::mcp::testing
