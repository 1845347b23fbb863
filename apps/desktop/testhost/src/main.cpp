// quorvel-test-host [--home DIR] [--data DIR] [--intake-poll-ms N]
// Serves the desktop program's commands (all of them, with its background hooks) and events over HTTP on 127.0.0.1 for tests, with a
// state on a temporary home and data folder unless folders are given. Prints one line,
// "listening on http://127.0.0.1:{port} token {token}", then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "quorvel/core/places.h"
#include "quorvel/desktop/testhost/host.h"
#include "testkit.h"

namespace {

std::optional<std::string> option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using quorvel::desktop::testhost::Host;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts, so all inherit it

  // Only without --home: a host killed by a test leaves no temporary folder behind.
  std::optional<quorvel::testkit::TempDir> temp;
  auto home = option(argc, argv, "--home");
  if (!home) home = temp.emplace("quorvel-test-host").dir("home").string();
  Host::Options options;
  options.program = true;
  options.home = *home;
  const auto data = quorvel::core::places::locate(quorvel::core::places::Bases::of(options.home),
                                                  "Library/Application Support/Quorvel");
  options.data_dir = option(argc, argv, "--data").value_or(data.value_or(options.home / "quorvel-data").string());
  if (auto poll = option(argc, argv, "--intake-poll-ms")) {
    options.intake_poll = std::chrono::milliseconds(std::strtoll(poll->c_str(), nullptr, 10));
  }
  auto host = Host::create(options);
  if (!host) {
    std::fprintf(stderr, "quorvel-test-host: %s\n", host.error().c_str());
    return 1;
  }
  (*host)->start();
  std::printf("listening on %s token %s\n", (*host)->origin().c_str(), (*host)->token().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
