// `quorvel mcp`: builds the server's environment and serves standard input and output.
#include <unistd.h>

#include <csignal>

#include "mcp/entry.h"
#include "mcp/lines.h"
#include "mcp/run_env.h"
#include "mcp/server.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/time.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/scan/run.h"

namespace quorvel::cli::mcp {

namespace fs = std::filesystem;

ScanFunction folder_scan(std::optional<fs::path> data_dir) {
  return [data_dir = std::move(data_dir)](const fs::path& root,
                                          const core::CancellationToken& token) -> ops::TextResult<scan::ScanReport> {
    auto context = adapters::Context::from_env();
    if (!context || !data_dir) return std::string("HOME is not set");
    auto settings = ops::settings::load(*data_dir);
    if (!settings) return settings.error();
    auto options = ops::scan_options({root}, *settings, ops::Managed::read());
    auto report = scan::run_scan(*context, options, token, [](scan::Stage) {});
    if (!report) return report.error().message();
    return std::move(report).value();
  };
}

Env default_env() {
  Env env;
  env.data_dir = ops::data_dir();
  env.policy = ops::Managed::read();
  env.scan = folder_scan(env.data_dir);
  env.clock = [] { return core::time::now_ms(); };
  return env;
}

int run() {
  // A client that goes away must not end the server through a write; it ends when input does.
  std::signal(SIGPIPE, SIG_IGN);
  Server server(default_env());
  serve(server, STDIN_FILENO, STDOUT_FILENO);
  return 0;
}

}  // namespace quorvel::cli::mcp
