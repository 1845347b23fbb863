#include "output.h"
#include "driver.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include "args.h"
#include "commands.h"
#include "help.h"
#include "mcp/entry.h"
#include "quorvel/core/home.h"
#include "version.h"

namespace quorvel::cli {
namespace {

// Lock-free, so the interrupt handler may read it.
std::atomic<core::CancellationToken*> g_cancel{nullptr};
static_assert(std::atomic<core::CancellationToken*>::is_always_lock_free);

int usage_error(const std::string& message) {
  std::string text = "quorvel: " + message + "\n\n";
  text += kHelp;
  text += "\n";
  (void)write_out(stderr, text);
  return kExitUsage;
}

// Every command but help and version reads under the home folder (the data folder, the agents'
// folders) and may keep its caches there: one that is unset, empty, relative, missing or not a
// folder is refused, with the desktop program's texts, before anything is read or made.
bool home_refused() {
  const std::optional<std::string> problem = core::home_problem(std::getenv("HOME"), core::HomeUse::read);
  if (!problem) return false;
  (void)write_out(stderr, "quorvel: " + *problem + "\n");
  return true;
}

}  // namespace

const core::CancellationToken& CANCEL() {
  core::CancellationToken* token = g_cancel.load();
  if (token != nullptr) return *token;
  auto* made = new core::CancellationToken();
  if (!g_cancel.compare_exchange_strong(token, made)) {
    delete made;
    return *token;
  }
  return *made;
}

extern "C" void on_interrupt(int) {
  // Only the token's atomic flag and the signal's disposition: both are safe in a handler.
  if (core::CancellationToken* token = g_cancel.load(); token != nullptr) token->cancel();
  std::signal(SIGINT, SIG_DFL);
}

void install_interrupt_handler() {
  (void)CANCEL();
  std::signal(SIGINT, on_interrupt);
}

int run_program(const std::vector<std::string>& args) {
  Command command = parse_args(args);
  return std::visit(
      [](auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::UsageError>) {
          return usage_error(c.message);
        } else if constexpr (std::is_same_v<T, command::Help>) {
          return write_result(kHelp) ? kExitOk : kExitFailure;
        } else if constexpr (std::is_same_v<T, command::Version>) {
          return write_result("quorvel " + std::string(kVersion) + "\n") ? kExitOk : kExitFailure;
        } else if (home_refused()) {
          return kExitFailure;
        } else if constexpr (std::is_same_v<T, command::Clean>) {
          install_interrupt_handler();
          return clean::run_clean(c.args, CANCEL());
        } else if constexpr (std::is_same_v<T, command::Status>) {
          return clean::run_status(c.json);
        } else if constexpr (std::is_same_v<T, command::Mcp>) {
          return mcp::run();
        } else if constexpr (std::is_same_v<T, command::Compat>) {
          return run_compat(c.check, c.json);
        } else {
          return run_report(c.args);
        }
      },
      command);
}

}  // namespace quorvel::cli
