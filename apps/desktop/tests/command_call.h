#pragma once
// Calling one command through the dispatcher from the window "main" and waiting for its one
// reply, as the interface would, for the tests of the feature commands.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop::command_call {

// Dispatches `name` with the JSON object `args` and runs the main loop until it answers.
inline dispatch::Reply call(shell::FakeApp& app, dispatch::Dispatcher& dispatcher, std::string_view name,
                            const std::string& args = "{}") {
  std::optional<dispatch::Reply> got;
  std::mutex mutex;
  const bool taken = dispatcher.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                           std::lock_guard lock(mutex);
                                           got.emplace(std::move(r));
                                           app.post([] {});
                                         }));
  EXPECT_TRUE(taken) << name << " is not bound";
  if (!taken) return dispatch::Reply::error("not bound");
  EXPECT_TRUE(app.run_until(
      [&] {
        std::lock_guard lock(mutex);
        return got.has_value();
      },
      std::chrono::seconds(300)));
  app.run_pending();
  std::lock_guard lock(mutex);
  return got.value_or(dispatch::Reply::error("no reply"));
}

// The reply's JSON; a failed call fails the test and gives the text as a JSON string.
inline core::Json ok(const dispatch::Reply& reply) {
  EXPECT_TRUE(reply.ok()) << reply.text();
  if (!reply.ok()) return reply.text();
  return core::parse_strict(reply.text()).value();
}

// The refusal's text; a call that succeeded fails the test.
inline std::string error(const dispatch::Reply& reply) {
  EXPECT_FALSE(reply.ok()) << reply.text();
  return reply.ok() ? std::string() : reply.text();
}

}  // namespace quorvel::desktop::command_call
