// quorvel-test-host [--home DIR] [--data DIR] [--report FILE] [--intake-poll-ms N]
//                   [--record FILE] [--system-root DIR] [--trash-pause-ms N]
// Serves the desktop program's commands (all of them, with its background hooks), its events
// and its built interface over HTTP on 127.0.0.1 for tests, with a state on a temporary home and
// data folder unless folders are given. `--report` holds the report in FILE (JSON) as the last
// one until the host's first scan; `--intake-poll-ms` is how often the agent-request intake
// looks; `--record` appends what `copy_text` and `reveal` received to FILE, one JSON line each,
// instead of running the clipboard and the file manager; `--system-root` is the folder the
// organisation's policy is read under (etc/quorvel/policies/managed/, root's own files only);
// `--trash-pause-ms` has each move to the Trash wait that long before its rename.
// Prints one line, "listening on http://127.0.0.1:{port} token {token}", then serves until
// SIGINT or SIGTERM; exits 1 with the reason when it can't start.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The whole file, up to 64 MiB; no value when it can't be read or is larger.
std::optional<std::string> read_report(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > (std::size_t{64} << 20)) return std::nullopt;
  }
  if (!in.eof()) return std::nullopt;
  return text;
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
  if (auto pause = option(argc, argv, "--trash-pause-ms")) {
    options.trash_pause = std::chrono::milliseconds(std::strtoll(pause->c_str(), nullptr, 10));
  }
  options.config = quorvel::desktop::shell::app_config();
  if (auto record = option(argc, argv, "--record")) options.record = *record;
  if (auto root = option(argc, argv, "--system-root")) options.policy_root = *root;
  if (auto file = option(argc, argv, "--report")) {
    auto text = read_report(*file);
    if (!text) {
      std::fprintf(stderr, "quorvel-test-host: cannot read %s\n", file->c_str());
      return 1;
    }
    options.report = std::move(text);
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
