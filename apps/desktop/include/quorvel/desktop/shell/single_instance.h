#pragma once
// One running copy of the program per session: a GApplication with the program's id that
// handles command lines over the session bus. The first copy holds the id's bus name; a later
// copy hands its whole argument list to it and ends with the exit code the first one gives
// back. Without a session bus each copy runs alone.
//
// The claim needs neither a display nor the program's configuration, so a later copy hands
// over before it builds any of them. The copy holding the name answers on a thread of its own,
// while it is still starting and whatever its main loop does; a running copy that does not
// answer within `answer_within` (stopped) is given up on: the later copy says so on standard
// error and ends with `kNoAnswerCode`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop::shell {

class SingleInstance {
 public:
  // Gets a later launch's arguments (its program name first) on the main loop.
  using Launched = std::function<void(std::vector<std::string> args)>;

  static constexpr std::chrono::milliseconds kAnswerWithin{5000};
  static constexpr int kNoAnswerCode = 101;

  // Claims `id`. Another copy holding it gets `argv` and its exit code comes back as `forwarded`;
  // otherwise this copy holds it (or runs alone). A claim that takes longer than `answer_within`
  // ends the process with `kNoAnswerCode` and a line on standard error.
  struct Claim {
    std::unique_ptr<SingleInstance> held;
    std::optional<int> forwarded;
  };
  static Claim claim(const std::string& id, int argc, char** argv,
                     std::chrono::milliseconds answer_within = kAnswerWithin);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // `launched` hears later launches, on the main loop (the default main context), for as long
  // as this value lives. Launches that came before are handed to it on the main loop's first
  // turn, so they find the program set up. Main thread.
  void listen(Launched launched);

  // Whether the id's bus name is held (false when running alone without a bus).
  bool unique() const { return registered_; }

  struct Impl;

 private:
  SingleInstance() = default;
  std::unique_ptr<Impl> impl_;
  bool registered_ = false;
};

}  // namespace quorvel::desktop::shell
