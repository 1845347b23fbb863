#pragma once
// Running external programs. Every program the system starts (git, system tools, developer
// tools) goes through `exec::run`, which guarantees:
// - the program runs in a session of its own (no controlling terminal, so nothing can stop it
//   at a prompt) whose process group a time-out or a cancellation kills whole with SIGKILL;
// - the program inherits no descriptor of ours but its three standard streams;
// - captured output never grows beyond the cap, and the program is never blocked on a full
//   output pipe;
// - the runner never waits without limit, even when a process the program started keeps the
//   output pipes open after the program itself has ended;
// - nothing is started when the token is already cancelled.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"

namespace quorvel::core {

struct CommandOutput;

inline constexpr std::chrono::nanoseconds kDefaultCommandTimeout = std::chrono::seconds(30);
inline constexpr std::size_t kDefaultMaxOutput = 8 * 1024 * 1024;

// The description of one command: a plain value that owns its strings and can be run many times.
// The builder verbs chain on both named descriptions and temporaries:
//   auto out = CommandSpec("ls").arg("-l").paths({dir}).run(token);
// Strings are OS strings: bytes, not necessarily UTF-8.
class CommandSpec {
 public:
  // A description of `program` with the defaults: no arguments, no environment changes, the
  // program's own working folder, no input (the null device), a 30 s time-out and an 8 MiB cap
  // per output stream. A program name without "/" is looked up through PATH.
  explicit CommandSpec(std::string program);
  explicit CommandSpec(const char* program) : CommandSpec(std::string(program)) {}
  explicit CommandSpec(const std::filesystem::path& program) : CommandSpec(program.native()) {}

  // Appends one argument; an argument exactly "--" marks the end of options.
  CommandSpec& arg(std::string_view a) &;
  CommandSpec arg(std::string_view a) && { return std::move(arg(a)); }
  CommandSpec& arg(const std::filesystem::path& a) & { return arg(std::string_view(a.native())); }
  CommandSpec arg(const std::filesystem::path& a) && { return std::move(arg(a)); }
  CommandSpec& arg(const char* a) & { return arg(std::string_view(a)); }
  CommandSpec arg(const char* a) && { return std::move(arg(a)); }
  CommandSpec& arg(const std::string& a) & { return arg(std::string_view(a)); }
  CommandSpec arg(const std::string& a) && { return std::move(arg(a)); }

  // Appends each element in order, as `arg` does.
  template <class Range>
  CommandSpec& args(const Range& list) & {
    for (const auto& a : list) arg(a);
    return *this;
  }
  template <class Range>
  CommandSpec args(const Range& list) && {
    return std::move(args(list));
  }
  CommandSpec& args(std::initializer_list<std::string_view> list) & { return args<>(list); }
  CommandSpec args(std::initializer_list<std::string_view> list) && { return std::move(args<>(list)); }

  // Appends "--" unless the end of options was already marked, then every path in order, so no
  // path can ever be read as an option.
  template <class Range>
  CommandSpec& paths(const Range& list) & {
    mark_end_of_options();
    for (const auto& p : list) arguments.emplace_back(std::filesystem::path(p).native());
    return *this;
  }
  template <class Range>
  CommandSpec paths(const Range& list) && {
    return std::move(paths(list));
  }
  CommandSpec& paths(std::initializer_list<std::filesystem::path> list) & { return paths<>(list); }
  CommandSpec paths(std::initializer_list<std::filesystem::path> list) && {
    return std::move(paths<>(list));
  }

  // Sets a variable in the child (after the removals; a later value for the same name wins).
  CommandSpec& env(std::string_view name, std::string_view value) &;
  CommandSpec env(std::string_view name, std::string_view value) && { return std::move(env(name, value)); }
  // Removes an inherited variable from the child's environment.
  CommandSpec& env_remove(std::string_view name) &;
  CommandSpec env_remove(std::string_view name) && { return std::move(env_remove(name)); }

  // Runs the description through `exec::run` with `token`.
  Result<CommandOutput> run(const CancellationToken& token) const;
  // Runs with the token stored in `cancel`, or with a token nobody cancels when there is none.
  Result<CommandOutput> run() const;

  std::string program;
  std::vector<std::string> arguments;                        // without the program name
  std::vector<std::pair<std::string, std::string>> env_set;  // in the order added
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin;  // none = the null device; empty = a pipe at end of file
  std::chrono::nanoseconds timeout = kDefaultCommandTimeout;
  std::size_t max_output = kDefaultMaxOutput;  // per stream
  bool end_of_options = false;                 // set once "--" is among the arguments
  // How long the program (or a process it started) may wait to open a named pipe before the
  // runner stops it; none: as long as its time-out. A program that reads a FIFO where it expects
  // a file waits until something writes to it, which may be never.
  std::optional<std::chrono::nanoseconds> named_pipe_wait;
  std::optional<CancellationToken> cancel;     // used by `run()` without a token

 private:
  void mark_end_of_options();
};

// The result of a command that was started and ended, by itself or by the runner.
struct CommandOutput {
  std::string stdout;  // at most `max_output` bytes, the first ones
  std::string stderr;
  std::optional<std::int32_t> code;    // exit code; none when a signal ended the child
  std::optional<std::int32_t> signal;  // the signal that ended the child
  std::chrono::nanoseconds elapsed{0};
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool timed_out = false;  // the runner stopped the command because its time-out had passed
  // The runner stopped the command because it waited on a named pipe past `named_pipe_wait`.
  bool stopped_on_named_pipe = false;

  // The captured bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
  std::string stdout_lossy() const;
  std::string stderr_lossy() const;
  // The program exited by itself (not by a signal).
  bool exited_normally() const { return code.has_value(); }
  // Exit code 0 and not stopped at the time-out; truncated output still counts.
  bool succeeded() const { return code == 0 && !timed_out && !stopped_on_named_pipe; }
};

// The bytes kept of one output stream and whether any were dropped.
struct CappedOutput {
  std::string bytes;
  bool truncated = false;
};

namespace exec {

// While at least one lives (on any thread; they may overlap), `run` looks a program named
// without "/" up through PATH once for each value of PATH and starts the file it found for every
// later command of that name, instead of trying each PATH entry at every start; the program's
// own name stays its argv[0]. A name found nowhere is looked for again at its next start (and
// fails as it always did), as is one whose remembered file can no longer be started: that start
// falls back to the search. With a relative entry (or an empty one, the working folder) before
// the program in PATH, nothing is remembered. What was remembered goes with the last cache, so
// a program installed or a PATH changed in between shows at the next scan.
class ProgramCache {
 public:
  ProgramCache();
  ~ProgramCache();
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;
};

// Runs `spec` and waits for it. Returns the output of a command that ended by itself or at its
// time-out (`timed_out` set; killed commands normally report signal 9 and no code). Fails with
// `cancelled` when the token was cancelled before the start or while the command ran (the group
// is killed, the output dropped); with `io` (path = the working folder) when the working folder
// can't be entered (gone, not a folder, no permission); with `spawn` when the program cannot be
// started; with `io` (path = the program) when the child's status cannot be queried (the group
// is killed first). A command that ended by itself is reported with its output and status even
// when the token was cancelled in the same instant. Once the command has ended, output pipes
// still held open by a process it started are read for a short grace more (150 ms, and never
// past the time-out or the cancellation): then the group is killed again, the pipes are closed,
// and what was read is returned with the unfinished streams marked truncated.
Result<CommandOutput> run(const CommandSpec& spec, const CancellationToken& token);

// Starts the spec's program in a session of its own, with `input` as its standard input (-1: the
// null device) and the null device as its outputs, and hands it over: it is neither waited for
// nor killed here. The spec's environment changes apply; its working folder, input, time-out and
// output limits don't. From then on this program ignores SIGPIPE. Fails with `spawn`.
Result<pid_t> start_detached(const CommandSpec& spec, int input = -1);

// Starts a program that hands a request on to another program meant to outlive it (xdg-open
// opening a mail draft in the user's mail program): in a session of its own, with the null
// device as its three streams, never killed. Waits up to `wait` for it to end and gives its exit
// code (none when a signal ended it); one still running then is left running, reaped in the
// background, and the answer is none as well. The spec's working folder, input, time-out and
// output limits don't apply. Fails with `spawn` when the program cannot be started.
Result<std::optional<int>> launch(const CommandSpec& spec, std::chrono::nanoseconds wait);

// Reads `fd` to its end and closes it; keeps the first `cap` bytes and reads on, discarding, so
// the writer is never blocked. A read error ends the stream quietly.
CappedOutput read_capped(int fd, std::size_t cap);

// The variables `git` removes from the inherited environment (below). Every other runner of git
// removes the same ones, so no runner answers for a repository it was not given.
std::span<const std::string_view> git_removed_variables();

// Removes from `spec`'s inherited environment every variable of `git_removed_variables` and the
// numbered GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n pairs present in ours.
void remove_git_relocation(CommandSpec& spec);

// Gives `spec` the environment every git the system runs uses, whichever program starts it (git
// itself, or a program that runs git): the variables of `remove_git_relocation` removed;
// GIT_OPTIONAL_LOCKS=0, GIT_TERMINAL_PROMPT=0, LC_ALL=C and GIT_NO_LAZY_FETCH=1; and, through
// GIT_CONFIG_COUNT (which every git process git starts inherits), no transport (so nothing is
// ever fetched), no signature check and no file system monitor. Values the caller sets later
// with `env` still apply. Git waiting 2 s to open a named pipe (a FIFO planted as an index, an
// ignore file, an alternates file) is stopped: no git command opens one by design.
void use_git_environment(CommandSpec& spec);

// A description that runs git in `folder` with the options and environment every git command of
// the system uses: "--no-optional-locks -c core.fsmonitor=false -c core.quotepath=off" first,
// then whatever the caller appends, and the environment of `use_git_environment`. The variables
// that would point git at another repository, inject configuration (GIT_CONFIG_PARAMETERS,
// GIT_CONFIG_GLOBAL, GIT_CONFIG_COUNT...) or name a program to run (GIT_SSH_COMMAND,
// GIT_ASKPASS...) never reach it. A caller that must run a git of its own choosing sets
// `program`. Cannot fail; a missing git shows when run.
CommandSpec git(const std::filesystem::path& folder);

// Why a git command that ran did not succeed, as the user reads it, never empty: its standard
// error, trimmed (lossy UTF-8); "timed out after {N} ms|s" when the runner stopped it at
// `timeout`, its standard error following after ": " when it wrote any; otherwise "ended by
// signal {N}" or "exit status {N}". A command left waiting on a FIFO in its repository ends by
// its time-out and is reported so.
std::string git_failure(const CommandOutput& out, std::chrono::nanoseconds timeout);

// `git_spec` (made by `git`, with any repository options) with every filter driver its
// repository's configuration names switched off, so that commands which read files of the
// worktree (`status` hashes a file whose times changed) run no clean, smudge or process program
// the repository chose. The drivers of the repository's configuration and of every submodule's
// (those kept under its git folders' `modules` and those keeping their `.git` folder in place)
// are listed with `git config`, which runs nothing. Fails with the runner's error; none when git
// could not list them, could not enter the folder, or there are more than 256 submodules (the
// worktree then has no answer).
Result<std::optional<CommandSpec>> without_filters(CommandSpec git_spec, const CancellationToken& token);

// `without_filters` for a worktree whose repository's filter drivers (`drivers`) were already
// listed, read once for all its worktrees, and whose git folders (its own and the common one)
// are known: only its submodules' configuration is still read.
Result<std::optional<CommandSpec>> without_filters(CommandSpec git_spec, std::set<std::string> drivers,
                                                   const std::set<std::filesystem::path>& git_dirs,
                                                   const CancellationToken& token);

}  // namespace exec
}  // namespace quorvel::core
