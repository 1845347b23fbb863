#pragma once
// One running copy of the program per session: a GtkApplication with the program's id that
// handles command lines over the session bus. The first copy holds the id's bus name; a later
// copy hands its whole argument list to it and ends with the exit code the first one gives
// back. Without a session bus each copy runs alone. Needs GTK set up (a display).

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

  // Claims `id`. Another copy holding it gets `argv` and its exit code comes back as `forwarded`;
  // otherwise this copy holds it (or runs alone) and `launched` hears later launches for as long
  // as the returned value lives.
  struct Claim {
    std::unique_ptr<SingleInstance> held;
    std::optional<int> forwarded;
  };
  static Claim claim(const std::string& id, int argc, char** argv, Launched launched);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Whether the id's bus name is held (false when running alone without a bus).
  bool unique() const { return registered_; }

  struct Impl;

 private:
  SingleInstance() = default;
  std::unique_ptr<Impl> impl_;
  bool registered_ = false;
};

}  // namespace quorvel::desktop::shell
