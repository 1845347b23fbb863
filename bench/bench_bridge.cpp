// bench_bridge: the web view's bridge, measured in a real window (run it on a display, or
// through apps/desktop/tests/gtk/run.sh). Two figures, each beside its floor measured in the
// same page in the same run:
//   - 10,000 no-op calls through `quorvelBridge.invoke` (shim, grant check, dispatcher, reply)
//     beside a bare script message handler that replies at once;
//   - a 5 MB reply through `invoke` beside a bare script message handler replying the same
//     text, parsed in the page as the shim parses it (the platform's floor), and beside
//     `JSON.parse` of the same text alone.
// Trips are timed in batches of 100, since the page's clock may be coarse; figures are medians.
#include <cstdio>
#include <memory>
#include <string>

#include "bench_kit.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/gtk_app.h"

namespace {

using namespace std::chrono_literals;
using quorvel::desktop::dispatch::AsyncBody;
using quorvel::desktop::dispatch::Call;
using quorvel::desktop::dispatch::SyncBody;
using quorvel::desktop::shell::Reply;

const std::size_t kReplyBytes = bench::sized<std::size_t>(5 * 1000 * 1000, 100 * 1000);

// A JSON array of small records, about `bytes` long.
std::string big_reply(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i) text += ",";
    text += R"({"path":"/Users/dev/projects/app-)" + std::to_string(i) +
            R"(/node_modules","kind":"artifact","bytes":)" + std::to_string(i * 4097) + R"(,"safe":true})";
  }
  return text + "]";
}

// Preceded by the counts: `batches` of `per` round trips, `rounds` large replies.
constexpr const char* kMeasure = R"JS(
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const bare = window.webkit.messageHandlers.bare;
const bareBig = window.webkit.messageHandlers.bareBig;
for (let i = 0; i < 2 * per; i++) { await quorvelBridge.invoke('stop_search'); await bare.postMessage(null); }
const invoke = [], floor = [];
for (let b = 0; b < batches; b++) {
  let t = performance.now();
  for (let i = 0; i < per; i++) await quorvelBridge.invoke('stop_search');
  invoke.push((performance.now() - t) / per);
  t = performance.now();
  for (let i = 0; i < per; i++) await bare.postMessage(null);
  floor.push((performance.now() - t) / per);
}
const text = await quorvelBridge.invoke('system_language');
const reply = [], bareReply = [], parse = [];
let length = 0;
// The reply and its floor take turns at going first, so the collector's work left by one
// round's garbage falls on both alike.
const timed = async (into, fn) => { const t = performance.now(); const got = await fn(); into.push(performance.now() - t); return got; };
for (let r = 0; r < rounds; r++) {
  let got, floorGot;
  if (r % 2 === 0) {
    got = await timed(reply, () => quorvelBridge.invoke('disk_space'));
    floorGot = await timed(bareReply, async () => JSON.parse(await bareBig.postMessage(null)));
  } else {
    floorGot = await timed(bareReply, async () => JSON.parse(await bareBig.postMessage(null)));
    got = await timed(reply, () => quorvelBridge.invoke('disk_space'));
  }
  length = got.length;
  const parsed = await timed(parse, async () => JSON.parse(text));
  if (parsed.length !== length || floorGot.length !== length) throw new Error('the reply differs from the text');
}
return JSON.stringify({ invoke: median(invoke), bare: median(floor), reply: median(reply), bareReply: median(bareReply),
                        parse: median(parse), records: length, text: text.length });
)JS";

}  // namespace

int main() {
  using namespace quorvel::desktop;
  auto made = shell::GtkApp::create(shell::test_config(), "/nowhere");
  if (!made) {
    std::fprintf(stderr, "bench_bridge: %s\n", made.error().c_str());
    return 1;
  }
  auto& app = **made;
  const std::string big = big_reply(kReplyBytes);
  app.add_bare_handler("bare");
  app.add_bare_handler("bareBig", big);
  dispatch::Dispatcher dispatcher(app);
  shell::Gate gate(app.config(), dispatcher);
  app.on_invoke([&](std::string_view label, std::string_view name, std::string_view args, shell::Resolver r) {
    gate.invoke(label, name, args, std::move(r));
  });
  dispatcher.bind("stop_search", SyncBody([](Call&) { return dispatch::null_reply(); }));
  dispatcher.bind("disk_space", SyncBody([&](Call&) { return Reply::json(big); }));
  dispatcher.bind("system_language", AsyncBody([&](Call) -> runtime::Task<Reply> {
                    co_return Reply::json(quorvel::core::json_quote(big));
                  }));
  if (!app.create_window(*app.config().window("main"))) return 1;

  std::optional<Reply> ready, result;
  while (!ready || ready->text() != "true") {
    ready.reset();
    app.call_javascript("main", "return window.testReady === true;", [&](Reply r) { ready.emplace(std::move(r)); });
    if (!app.run_until([&] { return ready.has_value(); }, 60s)) break;
  }
  const int batches = bench::sized(100, 5), per = bench::sized(100, 10), rounds = bench::sized(16, 2);
  const std::string measure = "const batches = " + std::to_string(batches) + ", per = " + std::to_string(per) +
                              ", rounds = " + std::to_string(rounds) + ";" + kMeasure;
  app.call_javascript("main", measure, [&](Reply r) { result.emplace(std::move(r)); });
  app.run_until([&] { return result.has_value(); }, 600s);
  if (!result || !result->ok()) {
    std::fprintf(stderr, "bench_bridge: %s\n", result ? result->text().c_str() : "timed out");
    return 1;
  }
  auto outer = quorvel::core::parse_strict(result->text());
  auto figures = quorvel::core::parse_strict(outer->get<std::string>());
  const auto& f = *figures;
  double invoke = f["invoke"], bare = f["bare"], reply = f["reply"], bare_reply = f["bareReply"], parse = f["parse"];
  std::printf("round trips: %d each, medians of %d batches of %d\n", batches * per, batches, per);
  std::printf("  invoke (shim, grant, dispatcher)  %8.4f ms per call\n", invoke);
  std::printf("  bare message handler              %8.4f ms per call\n", bare);
  std::printf("reply of %zu bytes (%d records), medians of %d\n", big.size(), f["records"].get<int>(), rounds);
  std::printf("  invoke                            %8.2f ms\n", reply);
  std::printf("  bare message handler, parsed      %8.2f ms\n", bare_reply);
  std::printf("  JSON.parse of the same text       %8.2f ms\n", parse);
  std::printf("ratio invoke/bare=%.2f reply/bare=%.2f reply/parse=%.2f\n", invoke / bare, reply / bare_reply,
              reply / parse);
  return 0;
}
