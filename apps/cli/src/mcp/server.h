#pragma once
// The agent-protocol server behind `quorvel mcp`: JSON-RPC 2.0, one message per line on standard
// input and output, three tools that read the last scan, check a folder and ask the user to
// clean. Nothing here removes anything: a clean-up request is only a file the desktop offers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/ops/managed.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::cli::mcp {

// The protocol versions a request's `_meta` may name, newest first.
inline constexpr std::string_view kLatestVersion = "2026-07-28";
// What `initialize` answers when the client asks for no version it knows.
inline constexpr std::string_view kDefaultVersion = "2025-11-25";

// The folder scan behind the check tool: the canonical root and the token the watchdog cancels.
using ScanFunction =
    std::function<ops::TextResult<scan::ScanReport>(const std::filesystem::path& root,
                                                     const core::CancellationToken& token)>;

// What the server works with; built once at start.
struct Env {
  std::optional<std::filesystem::path> data_dir;  // none without HOME
  ops::Managed policy;                            // read once at start
  std::function<std::int64_t()> clock;            // every "now" of the server
  ScanFunction scan;
  // How long a folder check may scan before the watchdog cancels it.
  std::chrono::milliseconds check_limit{std::chrono::seconds(120)};
};

// A tool's failure: the text sent back with `isError` true.
struct ToolError {
  std::string message;
};
// A tool's answer: its text, or its failure.
using ToolResult = quorvel::Result<std::string, ToolError>;

class Server {
 public:
  explicit Server(Env env);

  // Answers one parsed message; none for a notification (no id, or a null id).
  std::optional<core::Json> handle(const core::Json& message);

  // The name of the agent on the other side: "an agent" until a request names its client.
  const std::string& client() const { return client_; }

  // The user's roots from the desktop's settings, read afresh; or the text telling why not.
  ops::TextResult<std::vector<std::filesystem::path>> roots() const;

  // The tools: "quorvel_status", "quorvel_request_cleanup" and "quorvel_check".
  ToolResult status() const;
  ToolResult request(const core::Json& arguments) const;
  ToolResult check(const core::Json& arguments) const;

 private:
  core::Json call_tool(const core::Json& id, const core::Json& params);

  Env env_;
  std::string client_ = "an agent";
};

// An error reply: `code`, `message` and, when given, `data`.
core::Json error(const core::Json& id, std::int64_t code, std::string_view message,
                 const std::optional<core::Json>& data = std::nullopt);

// {"name": "quorvel", "title": "Quorvel", "version": "0.9.0"}.
core::Json server_info();

// The three tools with their schemas, in the order they are listed.
core::Json tools();

// The paths as the system shows them (invalid UTF-8 replaced), joined with ", ".
std::string join(const std::vector<std::filesystem::path>& paths);

// The answer of a check of `path` (canonical) against the scan `report`, followed by the
// report's issues about `path`, a folder above it or one inside it under "Could not read, so
// this may not be all there is:", one "- " line each.
std::string describe(const scan::ScanReport& report, const std::filesystem::path& path);

// One found item with its risk and reasons.
std::string explain(std::string_view label, const std::filesystem::path& path, std::uint64_t bytes,
                    const core::Assessment& assessment);

// One message of output: compact JSON with sorted keys, invalid UTF-8 replaced, no line feed.
std::string encode(const core::Json& message);

}  // namespace quorvel::cli::mcp
