// The tool list, the user's roots as the server sees them, and the tools "quorvel_status" and
// "quorvel_request_cleanup".
#include <string>
#include <vector>

#include "age.h"
#include "mcp/server.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/ops/requests.h"
#include "quorvel/ops/summary.h"
#include "render/render.h"

namespace quorvel::cli::mcp {

using core::Json;
namespace fs = std::filesystem;

namespace {

// Builds one entry of the tool list. The schema and the annotations are taken by value and moved
// into the entry, so a caller hands over objects it no longer needs.
Json tool(std::string_view name, std::string_view title, std::string_view description, Json schema,
          Json annotations) {
  return Json{{"annotations", std::move(annotations)},
              {"description", description},
              {"inputSchema", std::move(schema)},
              {"name", name},
              {"title", title}};
}

// Wraps `properties` as an object schema that admits no other argument names. With no `required`
// list the key is left out altogether, which is how the status tool, having no arguments, is
// described.
Json object_schema(Json properties, std::optional<Json> required) {
  Json schema{{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}};
  if (required) schema["required"] = *required;
  return schema;
}

// Hints shared by the status and check tools. The clean-up request spells out its own, because it
// leaves a request behind.
Json read_only() { return Json{{"openWorldHint", false}, {"readOnlyHint", true}}; }

// Forwards to the report's formatter, so an agent reads amounts in the same units and rounding as
// a person does in the terminal.
std::string size(std::uint64_t bytes) { return render::size(bytes); }

}  // namespace

Json tools() {
  Json list = Json::array();
  list.push_back(tool("quorvel_status", "Quorvel status",
                      "What Quorvel's last scan found on " QUORVEL_THIS_COMPUTER
                      ": how much is ready to clean, to review and "
                      "blocked, and the largest Ready items. Does not scan.",
                      object_schema(Json::object(), std::nullopt), read_only()));
  list.push_back(tool("quorvel_check", "Check a folder",
                      "Whether a build folder, cache, scratch folder or worktree is safe to delete, and why. Scans "
                      "the folder it is in, which can take a minute. Only paths inside the folders the user gave "
                      "Quorvel.",
                      object_schema(Json{{"path", Json{{"description", "Absolute path of the folder"}, {"type", "string"}}}},
                                    Json::array({"path"})),
                      read_only()));
  // The upper bound comes from the requests module's own constant, so the schema shown to agents
  // follows it when it changes. `request` itself does not count the paths; it passes the list on
  // to `submit`.
  Json paths{{"description", "Absolute paths"},
             {"items", Json{{"type", "string"}}},
             {"maxItems", ops::requests::kMaxPaths},
             {"minItems", 1},
             {"type", "array"}};
  Json reason{{"description", "Why, in a sentence, for the user"}, {"type", "string"}};
  list.push_back(tool(
      "quorvel_request_cleanup", "Ask the user to clean",
      "Asks the user, in " QUORVEL_DESKTOP_PROGRAM
      ", to clean these folders (for example a worktree whose task "
      "is done). Nothing is cleaned until the user confirms there, after a fresh check.",
      object_schema(Json{{"paths", std::move(paths)}, {"reason", std::move(reason)}}, Json::array({"paths"})),
      Json{{"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}}));
  return list;
}

std::string join(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += core::text::display(p);
  }
  return out;
}

// Loads the settings on each call, so folders added while the server runs count from the next tool
// call on. Every failure comes back as a sentence that `request` passes to the agent unchanged.
ops::TextResult<std::vector<fs::path>> Server::roots() const {
  if (!env_.data_dir) return std::string("HOME is not set");
  auto loaded = ops::settings::load(*env_.data_dir);
  if (!loaded) {
    return "Quorvel's settings can't be read (" + loaded.error() +
           "); the user can fix this in " QUORVEL_DESKTOP_PROGRAM;
  }
  // Absent settings and an empty list of roots get the same answer, so a caller that receives a
  // value has at least one folder in it.
  if (!*loaded || (*loaded)->roots.empty()) {
    return std::string("Quorvel has no folders to look after yet; the user can add them in " QUORVEL_DESKTOP_PROGRAM);
  }
  return (*loaded)->roots;
}

// Tells two cases apart: a summary that can't be read gives the reader's error, while one that
// does not exist yet means no scan was made. Only after both checks is the double dereference
// below valid.
ToolResult Server::status() const {
  if (!env_.data_dir) return ToolError{"HOME is not set"};
  auto read = ops::summary::read(*env_.data_dir);
  if (!read) return ToolError{read.error()};
  if (!*read) return ToolError{"Quorvel hasn't scanned yet; the user can open " QUORVEL_DESKTOP_PROGRAM};
  const auto& s = **read;
  const std::uint64_t minutes = minutes_between(s.at_ms, env_.clock());
  std::string text = "Last scan " + std::to_string(minutes) + " minutes ago, of " + join(s.roots) + ".\n" +
                     "Ready to clean: " + size(s.ready_bytes) + " in " + std::to_string(s.ready_items) + " items.\n" +
                     "To review: " + size(s.review_bytes) + " in " + std::to_string(s.review_items) + " items.\n" +
                     "Blocked: " + size(s.blocked_bytes) + ".";
  if (!s.top.empty()) {
    text += "\nLargest Ready items:";
    for (const auto& item : s.top) {
      text += "\n- " + core::text::display(item.path) + " (" + core::text::lossy(item.kind) + ", " + size(item.bytes) + ")";
    }
  }
  return text;
}

// Checks in a fixed order, policy, arguments, roots, and submits only when all three pass, so a
// refused call leaves no request behind.
ToolResult Server::request(const Json& arguments) const {
  if (env_.policy.allow_agent_requests == false) {
    return ToolError{"the user's organization turned off cleanup requests from agents"};
  }
  // The short circuit matters: the key is looked up only once `arguments` is known to be an object
  // that holds it. A null pointer then stands for both a wrong type and a missing key.
  const Json* given = arguments.is_object() && arguments.contains("paths") ? &arguments["paths"] : nullptr;
  if (!given || !given->is_array()) return ToolError{"give paths, a list of folders"};
  std::vector<std::string> paths;
  for (const auto& p : *given) {
    // One entry of another type refuses the whole list, rather than sending a shorter request than
    // the agent asked for.
    if (!p.is_string()) return ToolError{"paths must be strings"};
    paths.push_back(p.get<std::string>());
  }
  std::string reason;
  // The reason is optional: when it is missing or not a string, the request still goes out with an
  // empty one. `arguments` is known to be an object by this point.
  if (auto it = arguments.find("reason"); it != arguments.end() && it->is_string()) reason = it->get<std::string>();

  auto roots = this->roots();
  if (!roots) return ToolError{roots.error()};
  // `data_dir` can be dereferenced here because `roots()` fails when it is unset. Keep that call
  // first.
  auto written = ops::requests::submit(*env_.data_dir, *roots, client_, paths, reason, env_.clock());
  if (!written) return ToolError{written.error()};
  return std::string("Sent to " QUORVEL_DESKTOP_PROGRAM
                     ". The user sees it there, with a fresh check of each folder, and decides; nothing is "
                     "cleaned until they confirm. Don't delete these folders yourself in the meantime.");
}

}  // namespace quorvel::cli::mcp
