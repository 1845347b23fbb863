/*
 * Runs set-up programs under the fixture time limit, turning failures into exceptions that name
 * the command, and polls for conditions that set-up brings about.
 */
#include "fixture_command.h"

#include <stdexcept>
#include <thread>

namespace quorvel::testkit {

core::Result<core::CommandOutput> run_fixture(core::CommandSpec spec) {
  spec.timeout = kFixtureCommandLimit;
  return spec.run(core::CancellationToken());
}

std::string run_fixture_checked(core::CommandSpec spec) {
  // Put together before the spec is moved away below, since the error texts still need it.
  std::string line = spec.program;
  for (const auto& a : spec.arguments) line += " " + a;
  if (spec.cwd) line += " in " + spec.cwd->string();
  auto out = run_fixture(std::move(spec));
  if (!out) throw std::runtime_error(line + ": " + out.error().message());
  if (out->timed_out) {
    throw std::runtime_error(line + ": still running after " + std::to_string(kFixtureCommandLimit.count()) +
                             " s: " + out->stderr_lossy());
  }
  if (!out->succeeded()) throw std::runtime_error(line + ": " + out->stderr_lossy());
  return std::move(out->stdout);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline: a zero limit still checks once, and a condition met during
  // the final sleep counts.
  return ready();
}

}  // namespace quorvel::testkit
