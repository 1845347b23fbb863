#pragma once
// Set-up steps that start programs (git init, add and commit; a key made; a tool's own admin
// command) and waits for a test's own set-up to show. Neither runs under the product's limits:
// those are sized for a user's machine doing one thing, while the tests run on a slow machine
// busy with other builds, where a fixture that hits a product limit fails the test for the
// machine's speed and not for the code under test. The tests of the product's own time-outs set
// those themselves and keep them.

#include <chrono>
#include <functional>
#include <string>

#include "quorvel/core/exec.h"

namespace quorvel::testkit {

// How long one fixture command may run: far above any normal run, yet below the test program's
// own limit, so a fixture command that hangs is named rather than the whole case killed silently.
inline constexpr std::chrono::seconds kFixtureCommandLimit{240};

// How long a test waits for its own set-up to show (a child started, a file held open, a line
// written). A passing test never waits it out, so it costs nothing on a fast machine.
inline constexpr std::chrono::seconds kSetUpWait{60};

// Runs `spec` as a fixture step: its time-out replaced by kFixtureCommandLimit, everything else
// (environment, input, output cap) as given. The runner's answer, for tests that look at it.
core::Result<core::CommandOutput> run_fixture(core::CommandSpec spec);

// Runs a fixture step that must succeed and returns its standard output; throws
// std::runtime_error naming the command and why (its standard error, or the time-out) when it
// can't start, fails or runs out of time, so a broken fixture stops the test at once.
std::string run_fixture_checked(core::CommandSpec spec);

// Polls `ready` every 10 ms until it holds or `limit` has passed; whether it held.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSetUpWait));

}  // namespace quorvel::testkit
