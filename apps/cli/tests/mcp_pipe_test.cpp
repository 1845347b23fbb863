// The real `quorvel mcp` over raw pipes: each input line and the exact line it answers, or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp_child.h"
#include "quorvel/core/json.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli::mcp {
namespace mcp_pipe_test {

using testing::Child;
using testing::home_env;

// Starts the command line program as a child process on a temporary home and talks JSON-RPC to it
// over its standard input and output, one message a line. Replies are compared as text, so key
// order, spacing and wording count as part of the protocol. Most tests go through answer(), which
// sends a known ping behind the input and collects what comes back before that ping's reply. This
// lets a test see that a line got no answer without waiting for a timeout. The tests about the end
// of a session close the pipes themselves and look at the exit status.
constexpr std::size_t kCap = 1'048'576;
// No test input uses the id "sync", so this ping's reply can't be taken for an answer to the line
// under test.
const std::string kSync = R"({"id":"sync","jsonrpc":"2.0","method":"ping"})";
const std::string kSyncReply = R"({"id":"sync","jsonrpc":"2.0","result":{}})";

// Pasted unescaped into expected JSON, so the text and both platform words must hold no quote,
// backslash or control character. The words must be string literals, since they are joined at
// compile time.
const std::string kInstructions =
    "Quorvel knows which build folders, caches, scratch folders and worktrees on " QUORVEL_THIS_COMPUTER
    " are safe to clean. Use "
    "quorvel_check before deleting such a folder yourself; to have one cleaned, use quorvel_request_cleanup, and the "
    "user confirms it in " QUORVEL_DESKTOP_PROGRAM ". Nothing here deletes anything.";

// The id is raw JSON, so a string id comes with its own quotes: 1 is passed as "1", but the text i
// as R"("i")". The version gets its quotes here.
std::string initialize_reply(std::string_view id, std::string_view version) {
  return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":")" +
         kInstructions + R"(","protocolVersion":")" + std::string(version) +
         R"(","serverInfo":{"name":"quorvel","title":"Quorvel","version":"0.9.0"}}})";
}

// GoogleTest builds a new fixture for each test, so tests share neither server nor home; the lines
// within one test do share a session.
class McpPipe : public ::testing::Test {
 protected:
  McpPipe() : server_(QUORVEL_BINARY, {"mcp"}, home_env(home_.home())) {}

  // The lines the server answers to `input` (one line, its line feed added), read up to the
  // reply to a ping sent after it.
  std::vector<std::string> answer(const std::string& input) {
    // Both lines go out in one write. The method relies on replies coming in input order: an
    // answer that came after the ping's would be missed here and turn up in the next call.
    EXPECT_TRUE(server_.write(input + "\n" + kSync + "\n"));
    std::vector<std::string> lines;
    while (auto line = server_.read_line()) {
      // The ping's own reply is dropped, so an empty list means the input was left unanswered.
      if (*line == kSyncReply) return lines;
      lines.push_back(*line);
    }
    // Reached when the output stops before the ping is answered, for example because the server
    // died. The cut keeps inputs of many megabytes out of the message.
    ADD_FAILURE() << "no reply to the ping after " << input.substr(0, 200);
    return lines;
  }

  // Must stay above server_: members are built in declaration order and the child's environment is
  // made from this home. It is also destroyed after the child.
  testkit::TempHome home_;
  Child server_;
};

// An empty output list is a claim of its own: the line must get no reply at all.
struct Case {
  std::string input;
  std::vector<std::string> output;
};

// Blank lines, bare scalars and requests whose id is missing or null stay silent. A line that
// can't be parsed and a batch are answered with a null id, while an object with a bad method keeps
// its id. An unknown tool is a protocol error, -32602, but a tool that fails gives a normal result
// with isError set.
TEST_F(McpPipe, AnswersEachLineExactly) {
  // Initialize echoes four versions, 2024-11-05 to 2025-11-25, and answers 2025-11-25 to others, a
  // number or none. The version in _meta is checked before the method: "nope" with 2024-01-01 gets
  // -32022, not -32601. A version there that isn't a string is ignored.
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t ", {}},
      {R"({"jsonrpc":"2.0","method":"ping"})", {}},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", {R"({"id":7,"jsonrpc":"2.0","result":{}})"}},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", {R"({"id":0,"jsonrpc":"2.0","result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", {R"({"id":"","jsonrpc":"2.0","result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", {R"({"id":"a","jsonrpc":"2.0","result":{}})"}},
      {R"({"id":{"x":[1]},"method":"ping"})", {R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"}},
      {R"({"jsonrpc":"2.0","id":7})", {R"({"error":{"code":-32600,"message":"not a request"},"id":7,"jsonrpc":"2.0"})"}},
      {R"({"id":7,"method":5})", {R"({"error":{"code":-32600,"message":"not a request"},"id":7,"jsonrpc":"2.0"})"}},
      {"[]", {R"({"error":{"code":-32600,"message":"batches aren't supported"},"id":null,"jsonrpc":"2.0"})"}},
      {R"([{"id":1,"method":"ping"}])",
       {R"({"error":{"code":-32600,"message":"batches aren't supported"},"id":null,"jsonrpc":"2.0"})"}},
      {"{", {R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"}},
      {R"({"id":1,"method":"ping"} x)", {R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"}},
      {R"("hello")", {}},
      {"42", {}},
      {"null", {}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", {initialize_reply("1", "2025-06-18")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", {initialize_reply("1", "2024-11-05")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", {initialize_reply("1", "2025-03-26")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})", {initialize_reply("1", "2025-11-25")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})", {initialize_reply("1", "2025-11-25")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1.0"}})", {initialize_reply("1", "2025-11-25")}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20250618}})", {initialize_reply("1", "2025-11-25")}},
      {R"({"id":"i","method":"initialize"})", {initialize_reply(R"("i")", "2025-11-25")}},
      {R"({"id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-01-01"}}})",
       {R"({"error":{"code":-32022,"data":{"requested":"2024-01-01","supported":["2026-07-28"]},"message":"Unsupported protocol version"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"id":3,"method":"nope","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-01-01"}}})",
       {R"({"error":{"code":-32022,"data":{"requested":"2024-01-01","supported":["2026-07-28"]},"message":"Unsupported protocol version"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       {R"({"id":3,"jsonrpc":"2.0","result":{}})"}},
      {R"({"id":3,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":7}}})",
       {R"({"id":3,"jsonrpc":"2.0","result":{}})"}},
      {R"({"id":4,"method":"resources/list"})",
       {R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":4,"jsonrpc":"2.0"})"}},
      {R"({"id":4,"method":"PING"})", {R"({"error":{"code":-32601,"message":"method not found: PING"},"id":4,"jsonrpc":"2.0"})"}},
      {R"({"id":5,"method":"tools/call","params":{"name":"nope"}})",
       {R"({"error":{"code":-32602,"message":"unknown tool: nope"},"id":5,"jsonrpc":"2.0"})"}},
      {R"({"id":5,"method":"tools/call"})", {R"({"error":{"code":-32602,"message":"unknown tool: "},"id":5,"jsonrpc":"2.0"})"}},
      {R"({"id":6,"method":"tools/call","params":{"name":"quorvel_status"}})",
       {R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Quorvel hasn't scanned yet; the user can open )" QUORVEL_DESKTOP_PROGRAM R"(","type":"text"}],"isError":true,"resultType":"complete"}})"}},
      {R"({"id":6,"method":"tools/call","params":{"name":"quorvel_check","arguments":{"path":7}}})",
       {R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"give a path","type":"text"}],"isError":true,"resultType":"complete"}})"}},
      {R"({"id":6,"method":"tools/call","params":{"name":"quorvel_request_cleanup","arguments":{"paths":"/x"}}})",
       {R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"give paths, a list of folders","type":"text"}],"isError":true,"resultType":"complete"}})"}},
      {R"({"id":8,"method":"server/discover"})",
       {R"({"id":8,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"quorvel","title":"Quorvel","version":"0.9.0"}},"cacheScope":"private","capabilities":{"tools":{}},"instructions":")" +
        kInstructions + R"(","resultType":"complete","supportedVersions":["2026-07-28"],"ttlMs":3600000}})"}},
  };
  // One server takes the whole table in order, so a case also shows that the lines before it left
  // the session usable.
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.input), c.output) << "input: " << c.input;
  }
}

TEST_F(McpPipe, ListsTheThreeToolsInOrder) {
  auto lines = answer(R"({"id":2,"method":"tools/list"})");
  // Stops the test here if there was no reply, since lines[0] would then read past the end.
  ASSERT_EQ(lines.size(), 1u);
  auto reply = core::Json::parse(lines[0]);
  EXPECT_EQ(reply["result"]["cacheScope"], "private");
  EXPECT_EQ(reply["result"]["ttlMs"], 3600000);
  std::vector<std::string> names;
  for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"quorvel_status", "quorvel_check", "quorvel_request_cleanup"}));
  // Compared as text, so a changed limit or description fails too. The bounds of 1 and 20 are the
  // ones the tool itself enforces on its paths.
  EXPECT_EQ(reply["result"]["tools"][2]["inputSchema"].dump(),
            R"({"additionalProperties":false,"properties":{"paths":{"description":"Absolute paths","items":{"type":"string"},"maxItems":20,"minItems":1,"type":"array"},"reason":{"description":"Why, in a sentence, for the user","type":"string"}},"required":["paths"],"type":"object"})");
  EXPECT_EQ(reply["result"]["tools"][2]["annotations"].dump(),
            R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false})");
  EXPECT_FALSE(reply["result"]["tools"][0]["inputSchema"].contains("required"));
}

TEST_F(McpPipe, LinesAtTheCapAreReadAndLongerOnesRefused) {
  const std::string too_large = R"({"error":{"code":-32600,"message":"request too large"},"id":null,"jsonrpc":"2.0"})";
  // A ping padded with spaces to exactly the cap, counted with its line feed.
  std::string ping = R"({"id":9,"method":"ping"})";
  // The one taken off is the line feed that answer() adds. The ping has 24 characters, so
  // 1,048,551 spaces follow and the whole line is 1,048,576 bytes.
  std::string at_cap = ping + std::string(kCap - 1 - ping.size(), ' ');
  EXPECT_EQ(answer(at_cap), std::vector<std::string>{R"({"id":9,"jsonrpc":"2.0","result":{}})"});
  // One more space makes 1,048,577 bytes. The id is null although the line holds id 9, and the
  // ping after it must still be answered, so the rest of the long line has to be skipped.
  EXPECT_EQ(answer(at_cap + " "), std::vector<std::string>{too_large});
}

TEST_F(McpPipe, AHugeLineIsDiscardedWithoutBeingHeld) {
  // One answered ping first, so that start-up and the cost of an ordinary request are already in
  // the peak measured next.
  ASSERT_EQ(answer(R"({"id":1,"method":"ping"})").size(), 1u);
  // On Linux VmHWM is the peak resident size, which doesn't fall when memory is freed, so even a
  // short-lived copy of the line would show in the second reading.
  auto before = server_.status_kb("VmHWM");
  std::string huge(20u << 20, 'x');
  EXPECT_EQ(answer(huge), std::vector<std::string>{
                              R"({"error":{"code":-32600,"message":"request too large"},"id":null,"jsonrpc":"2.0"})"});
  auto after = server_.status_kb("VmHWM");
  // Both readings may be missing, and they are dereferenced below.
  ASSERT_TRUE(before && after);
  // The sanitizers' shadow memory makes the whole peak large; what the line added must stay far
  // below its 20 MiB.
  EXPECT_LT(*after - *before, 6 * 1024) << "peak resident kB grew from " << *before << " to " << *after;
}

TEST_F(McpPipe, DeepNestingIsRefusedAsUnparsableNotACrash) {
  // The depth counts the arrays alone; the two objects around them add two levels, so nested(100)
  // is 102 deep and nested(200) is 202.
  auto nested = [](std::size_t depth) {
    return R"({"id":1,"method":"ping","params":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  EXPECT_EQ(answer(nested(100)), std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
  const std::vector<std::string> parse_error{R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"};
  EXPECT_EQ(answer(nested(200)), parse_error);
  // Half a million levels would exhaust the stack of a parser that recursed into each one. The
  // depth sits in the id here, so the reply can't carry the id back.
  EXPECT_EQ(answer(R"({"id":)" + std::string(500'000, '[') + std::string(500'000, ']') + R"(,"method":"ping"})"), parse_error);
  // Brackets inside a text are no nesting.
  EXPECT_EQ(answer(R"({"id":"[[[)" + std::string(300, '{') + R"(\"","method":"ping"})"),
            std::vector<std::string>{R"({"id":"[[[)" + std::string(300, '{') + R"(\"","jsonrpc":"2.0","result":{}})"});
}

// A raw byte that is not UTF-8 used to end the session without a word, the calls after it
// unanswered: the line is a parse error and the session goes on.
TEST_F(McpPipe, ALineThatIsNotUtf8IsAParseErrorAndTheSessionGoesOn) {
  // The byte ff occurs nowhere in valid UTF-8. The good lines on both sides show that the error
  // costs one reply and not the session.
  ASSERT_TRUE(server_.write("{\"id\":1,\"method\":\"ping\"}\n"
                            "{\"id\":2,\"method\":\"ping\",\"x\":\"\xff\"}\n"
                            "{\"id\":3,\"method\":\"ping\"}\n"));
  // The input is closed before reading: the server ends with its input, and that end is what lets
  // read_rest() finish.
  server_.close_input();
  EXPECT_EQ(server_.read_rest(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                                 "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
                                 "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(server_.wait(), 0);
}

// The lone c3 announces a two-byte character, but the line ends where its second byte should be.
// The bytes ed a0 80 would encode U+D800, a surrogate, which UTF-8 forbids even though the byte
// pattern looks regular.
TEST_F(McpPipe, EveryFormOfBadUtf8IsAParseError) {
  const std::vector<std::string> parse_error{R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"};
  // Alone, outside a text, cut short at the line's end, an encoded surrogate inside a text.
  for (const std::string bad : {"\xff", "{\"id\":4,\xfe\"method\":\"ping\"}", "  \xc3",
                                "{\"id\":\"\xed\xa0\x80\",\"method\":\"ping\"}"}) {
    EXPECT_EQ(answer(bad), parse_error) << ::testing::PrintToString(bad);
  }
}

TEST_F(McpPipe, EndOfInputEndsAtOnceWithStatusZero) {
  // The end of input has to complete a last line that has no line feed, or this ping would be
  // lost.
  ASSERT_TRUE(server_.write(R"({"id":1,"method":"ping"})"));  // no line feed on the last line
  server_.close_input();
  EXPECT_EQ(server_.read_rest(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(server_.wait(std::chrono::seconds(1)), 0);
  EXPECT_EQ(server_.read_stderr(), "");
}

TEST_F(McpPipe, AClosedOutputDoesNotStopTheServer) {
  // A second server on the same home; the fixture's own child stays idle, with its pipes
  // untouched.
  Child server(QUORVEL_BINARY, {"mcp"}, home_env(home_.home()));
  // On POSIX, writing to a pipe without a reader raises SIGPIPE, which by default ends the
  // process. The server has to outlive that.
  server.close_output();
  // Nothing reads the replies any more: writing them fails, and the server goes on until its
  // input ends.
  ASSERT_TRUE(server.write(R"({"id":1,"method":"ping"})" "\n"));
  // An empty result means the child was still running when the 200 ms were over.
  EXPECT_EQ(server.wait(std::chrono::milliseconds(200)), std::nullopt);
  server.close_input();
  // Ends as soon as its input does; the bound only leaves room for a loaded machine.
  EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace quorvel::cli::mcp
