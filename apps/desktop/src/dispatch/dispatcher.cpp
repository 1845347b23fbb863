/*
 * Takes a command by name, with its arguments as text, and answers through a resolver. Bodies are
 * bound under their names beforehand; a call then either runs at once on the calling thread or is
 * spawned as a task on the runtime, as the command's row says. Both paths go through the same
 * preparation, and both turn a failed preparation or a thrown exception into an error reply.
 */
#include "quorvel/desktop/dispatch.h"

#include <cassert>
#include <exception>

#include "quorvel/desktop/app_state.h"

namespace quorvel::desktop::dispatch {
namespace {

// An exception_ptr can't be looked into directly, so it is thrown again here to learn its type.
std::string escaped_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the command failed";
  }
}

}  // namespace

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`; the application is still starting";
}

void Dispatcher::bind(std::string_view name, SyncBody body) {
  [[maybe_unused]] const auto* spec = find_command(name);
  // The kind must match because dispatch picks the sync or async slot by the row alone, and the
  // other slot is left empty. With NDEBUG the assert vanishes, hence the maybe_unused above.
  // Binding a name again replaces its body.
  assert(spec != nullptr && spec->runs == Runs::main);
  bodies_[std::string(name)] = Binding{std::move(body), {}};
}

void Dispatcher::bind(std::string_view name, AsyncBody body) {
  [[maybe_unused]] const auto* spec = find_command(name);
  assert(spec != nullptr && spec->runs == Runs::runtime);
  bodies_[std::string(name)] = Binding{{}, std::move(body)};
}

bool Dispatcher::bound(std::string_view name) const { return bodies_.find(name) != bodies_.end(); }

ops::TextResult<void> Dispatcher::prepare(Call& call, std::string_view args) {
  // State comes before arguments, so a call made during start-up reports that, even when its
  // arguments are bad too.
  if (call.command->needs_state()) {
    call.state = call.app->state();
    if (!call.state) return state_not_managed(call.command->name);
  }
  call.args = TRY(read_args_text(*call.command, args));
  // Cleared last, because the state above is fetched through this pointer. A body whose row
  // doesn't ask for the app sees null.
  if (!call.command->needs_app()) call.app = nullptr;
  return {};
}

bool Dispatcher::dispatch(std::string_view name, std::string_view args, std::string_view label, Resolver resolver) {
  const auto* spec = find_command(name);
  auto found = bodies_.find(name);
  // False means that no reply will come, as the resolver has not been called.
  if (spec == nullptr || found == bodies_.end()) return false;
  Call call{spec, {}, nullptr, &app_, std::string(label)};
  if (spec->runs == Runs::runtime) {
    // The task reads the state and the arguments itself, so the main thread returns at once.
    (void)app_.runtime().spawn(run_task(found->second.async, std::move(call), std::string(args), resolver));
    return true;
  }
  auto ready = prepare(call, args);
  if (!ready) {
    resolver(Reply::error(std::move(ready).error()));
    return true;
  }
  try {
    resolver(found->second.sync(call));
  } catch (...) {
    resolver(Reply::error(escaped_text(std::current_exception())));
  }
  return true;
}

// Everything is taken by value: the coroutine may run after dispatch has returned, when the
// caller's string views may be gone.
runtime::Task<void> Dispatcher::run_task(AsyncBody body, Call call, std::string args, Resolver resolver) {
  auto ready = prepare(call, args);
  if (!ready) {
    resolver(Reply::error(std::move(ready).error()));
    co_return;
  }
  // Kept outside the try, so an exception from the resolver isn't taken for one from the body and
  // answered a second time.
  std::optional<Reply> reply;
  try {
    reply.emplace(co_await body(std::move(call)));
  } catch (...) {
    reply.emplace(Reply::error(escaped_text(std::current_exception())));
  }
  resolver(std::move(*reply));
}

}  // namespace quorvel::desktop::dispatch
