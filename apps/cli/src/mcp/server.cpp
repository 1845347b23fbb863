/*
 * Answers the Model Context Protocol's JSON-RPC messages one at a time. `handle` takes a parsed
 * message, checks its id, method and protocol version in that order, and dispatches on the method,
 * giving no reply to a message without an id. Tool calls go on to `call_tool`, which wraps a
 * tool's answer or refusal in a result. The client's name is kept in `client_` from one message to
 * the next. `encode` turns a finished reply into the text that the line loop writes out.
 */
#include "mcp/server.h"

#include <array>
#include <utility>

#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"

namespace quorvel::cli::mcp {

using core::Json;

namespace {

// Checked against the version a request carries in its `_meta`, whatever its method.
constexpr std::array<std::string_view, 5> kSupportedVersions = {kLatestVersion, "2025-11-25", "2025-06-18",
                                                                "2025-03-26", "2024-11-05"};
// Versions `initialize` agrees to; the newest one is only spoken through `server/discover`.
constexpr std::array<std::string_view, 4> kInitializeVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                 "2024-11-05"};
// The client chooses its own name, so it is cut to this length before it is kept.
constexpr std::size_t kClientNameChars = 60;
// One hour: 60 x 60 x 1000 ms. Sent with the tool list and the discovery result.
constexpr std::int64_t kTtlMs = 3'600'000;

// Adjacent literals are joined at compile time, so both macros must expand to string literals.
constexpr std::string_view kInstructions =
    "Quorvel knows which build folders, caches, scratch folders and worktrees on " QUORVEL_THIS_COMPUTER
    " are safe to "
    "clean. Use quorvel_check before deleting such a folder yourself; to have one cleaned, use "
    "quorvel_request_cleanup, and the user confirms it in " QUORVEL_DESKTOP_PROGRAM ". Nothing here deletes anything.";

// A template over the size, so the same search serves both version lists, of five and four
// entries.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto v : list) {
    if (v == value) return true;
  }
  return false;
}

// The member reached by following `names` through nested objects; none when a step is missing or
// not an object. Member names are plain here ("~1" of a JSON pointer already stands as "/").
const Json* member_at(const Json& value, std::initializer_list<std::string_view> names) {
  // The result points into `value` and is valid only as long as it. A null `value` gives none, so
  // callers may pass missing params as they are.
  const Json* at = &value;
  for (auto name : names) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The empty object announces tools without any of their optional features.
Json capabilities() { return Json{{"tools", Json::object()}}; }

Json supported_versions() { return Json::array({kLatestVersion}); }

Json result(const Json& id, Json body) { return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(body)}}; }

// Agrees to the asked version when `initialize` knows it and otherwise offers the default:
// "2025-03-26" is echoed, while an unlisted, missing or non-string version gets `kDefaultVersion`.
Json initialize_result(const Json& params) {
  std::string version(kDefaultVersion);
  if (const Json* asked = member_at(params, {"protocolVersion"}); asked && asked->is_string()) {
    if (listed(kInitializeVersions, asked->get_ref<const std::string&>())) version = asked->get<std::string>();
  }
  return Json{{"capabilities", capabilities()},
              {"instructions", kInstructions},
              {"protocolVersion", version},
              {"serverInfo", server_info()}};
}

Json discover_result() {
  // Here the server's identity sits under `_meta`, while `initialize` gives it as a top-level
  // member.
  return Json{{"_meta", Json{{"io.modelcontextprotocol/serverInfo", server_info()}}},
              {"cacheScope", "private"},
              {"capabilities", capabilities()},
              {"instructions", kInstructions},
              {"resultType", "complete"},
              {"supportedVersions", supported_versions()},
              {"ttlMs", kTtlMs}};
}

}  // namespace

Server::Server(Env env) : env_(std::move(env)) {}

std::optional<Json> Server::handle(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id_it = message.find("id");
  // A message without an id is a notification and gets no reply. Leaving here also means it can't
  // change `client_`.
  if (id_it == message.end() || id_it->is_null()) return std::nullopt;
  const Json& id = *id_it;

  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string()) return error(id, -32600, "not a request");
  const std::string& method = method_it->get_ref<const std::string&>();
  // Something for `params` to refer to when the member is missing, so the lookups below need no
  // special case.
  static const Json kNull;
  auto params_it = message.find("params");
  const Json& params = params_it == message.end() ? kNull : *params_it;

  // The per-request place is tried first, then the one `initialize` uses. When neither is present,
  // the name from an earlier message stays.
  const Json* name = member_at(params, {"_meta", "io.modelcontextprotocol/clientInfo", "name"});
  if (!name) name = member_at(params, {"clientInfo", "name"});
  if (name && name->is_string()) client_ = core::text::first_chars(name->get_ref<const std::string&>(), kClientNameChars);

  const Json* version = member_at(params, {"_meta", "io.modelcontextprotocol/protocolVersion"});
  // A request that names no version passes, since the older protocol versions settle it once
  // through `initialize`.
  if (version && version->is_string() && !listed(kSupportedVersions, version->get_ref<const std::string&>())) {
    return error(id, -32022, "Unsupported protocol version",
                 Json{{"requested", *version}, {"supported", supported_versions()}});
  }

  if (method == "ping") return result(id, Json::object());
  if (method == "initialize") return result(id, initialize_result(params));
  if (method == "tools/list") {
    return result(id, Json{{"cacheScope", "private"}, {"resultType", "complete"}, {"tools", tools()}, {"ttlMs", kTtlMs}});
  }
  if (method == "tools/call") return call_tool(id, params);
  if (method == "server/discover") return result(id, discover_result());
  return error(id, -32601, "method not found: " + method);
}

Json Server::call_tool(const Json& id, const Json& params) {
  const Json* name_value = member_at(params, {"name"});
  // A missing or non-string name becomes empty, matches no tool and ends in the "unknown tool"
  // error.
  std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
  const Json* given = member_at(params, {"arguments"});
  // Missing arguments become an empty object, so a tool reports what it lacks itself.
  const Json arguments = given ? *given : Json::object();

  ToolResult answer = std::string();
  if (name == "quorvel_status") answer = status();
  else if (name == "quorvel_check") answer = check(arguments);
  else if (name == "quorvel_request_cleanup") answer = request(arguments);
  else return error(id, -32602, "unknown tool: " + name);

  // Read before `answer` is moved from. A tool's refusal travels as an ordinary result with
  // `isError` set, so the agent can read the reason; protocol errors are kept for unknown tools.
  bool failed = !answer.has_value();
  std::string text = failed ? std::move(answer).error().message : std::move(answer).value();
  return result(id, Json{{"content", Json::array({Json{{"text", core::text::lossy(text)}, {"type", "text"}}})},
                         {"isError", failed},
                         {"resultType", "complete"}});
}

// Pass a null `id` when the request's own can't be known, as for a line that doesn't parse. `data`
// is left out entirely unless given.
Json error(const Json& id, std::int64_t code, std::string_view message, const std::optional<Json>& data) {
  Json body{{"code", code}, {"message", core::text::lossy(message)}};
  if (data) body["data"] = *data;
  return Json{{"error", std::move(body)}, {"id", id}, {"jsonrpc", "2.0"}};
}

Json server_info() { return Json{{"name", "quorvel"}, {"title", "Quorvel"}, {"version", "0.9.0"}}; }

// The indent of -1 puts the reply on one line and line feeds inside texts are escaped, which the
// protocol's one-message-per-line framing depends on.
std::string encode(const Json& message) {
  // Texts are built lossy already; replacing here as well means no reply can fail to be written.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel::cli::mcp
