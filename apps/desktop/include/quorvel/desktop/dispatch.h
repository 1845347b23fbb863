#pragma once
// The one entry point of the interface's commands. A transport (the web view's bridge, the test
// host) hands it a command name, the arguments as JSON text, the calling window's label and a
// resolver; the dispatcher finds the command, reads its arguments, gives the body the shared
// state and the application handle it needs, runs it on the main thread or as a task on the
// run-time, and answers through the resolver exactly once.
//
// Bodies are bound by the parts of the program that build them; a name without a body is as
// unknown as a name that is not in the table. Grants are the transport's business: it calls
// the dispatcher only for commands the calling window may call.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/dispatch/args.h"
#include "quorvel/desktop/dispatch/commands.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/shell/reply.h"

namespace quorvel::desktop::dispatch {

using shell::Reply;
using shell::Resolver;

// What a body gets: the arguments read in the order of its table row, and the state and the
// application handle when its row says it takes them (null otherwise).
struct Call {
  const CommandSpec* command = nullptr;
  std::vector<ArgValue> args;
  std::shared_ptr<AppState> state;
  shell::App* app = nullptr;
  std::string label;  // the calling window

  // The argument at `index` as `T`; the table fixes the type, so a mismatch is our mistake.
  template <class T>
  const T& arg(std::size_t index) const {
    return std::get<T>(args.at(index));
  }
  // An optional argument: no value when it was absent or null.
  template <class T>
  std::optional<T> optional_arg(std::size_t index) const {
    const auto& v = args.at(index);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }
};

using SyncBody = std::function<Reply(Call&)>;
using AsyncBody = std::function<runtime::Task<Reply>(Call)>;

// The rejection of a command that needs the state before start-up has stored it.
std::string state_not_managed(std::string_view command);

class Dispatcher {
 public:
  explicit Dispatcher(shell::App& app) : app_(app) {}

  // Binds the body of a command the table runs on the main thread / on the run-time. Binding a
  // name the table does not hold, or with the wrong kind of body, is our mistake (asserted).
  void bind(std::string_view name, SyncBody body);
  void bind(std::string_view name, AsyncBody body);
  bool bound(std::string_view name) const;

  // Takes one invocation. False when `name` is unknown or has no body: nothing is sent and the
  // transport rejects the call itself. Otherwise true, and the resolver gets one reply: at once
  // for a main-thread command (a refused argument or a missing state too), from the task for a
  // run-time one. Call it on the main thread.
  bool dispatch(std::string_view name, std::string_view args, std::string_view label, Resolver resolver);

 private:
  struct Binding {
    SyncBody sync;
    AsyncBody async;
  };

  static runtime::Task<void> run_task(AsyncBody body, Call call, std::string args, Resolver resolver);
  // Reads the arguments and the state into `call`; the refusal text otherwise.
  static ops::TextResult<void> prepare(Call& call, std::string_view args);

  shell::App& app_;
  std::map<std::string, Binding, std::less<>> bodies_;
};

// Writes `value` with the JSON writer of its record and gives the text as a successful reply;
// a write that fails gives its error text.
template <class Write>
Reply json_reply(Write&& write) {
  core::JsonWriter w;
  write(w);
  auto text = std::move(w).finish();
  if (!text) return Reply::error(text.error().message());
  return Reply::json(std::move(text).value());
}

// The "null" reply of a command that returns nothing.
inline Reply null_reply() { return Reply::json("null"); }

}  // namespace quorvel::desktop::dispatch
