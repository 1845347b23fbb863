// Real windows on a virtual display: the page is served from the test files, calls go through
// the shim, the gate and the dispatcher, and events come back through the web view.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {
namespace gtk_bridge_test {

using namespace std::chrono_literals;
using dispatch::AsyncBody;
using dispatch::Call;
using dispatch::SyncBody;

constexpr std::size_t kLargeReply = 10 * 1000 * 1000;

// A TCP listener on 127.0.0.1 that counts the connections made to it, to tell whether the page
// reached out at all.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int accepted() {
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
      close(c);
      ++accepted_;
    }
    return accepted_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = 0;
};

// --- Driving folder drops ---

// The main window's web view: the toplevel whose view shows the main page.
WebKitWebView* main_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    if (uri && std::string_view(uri) == "quorvel-app://localhost/index.html") found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// What a drag source hands over: its URI list, or plain text for any other target.
void hand_over(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto& uris = *static_cast<std::vector<std::string>*>(user);
  if (info == 1) {
    std::vector<gchar*> list;
    for (auto& u : uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else {
    static const char kText[] = "file:///tmp/not-a-path-list";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kText),
                           sizeof kText - 1);
  }
}

// A selection as a drop delivers it, fetched through a real transfer: GTK makes these only
// for one. Null when the transfer fails.
GtkSelectionData* transfer(const char* target, std::vector<std::string>& uris) {
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 1},
                                            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 2}};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, kTargets, 2, hand_over, nullptr, &uris)) return nullptr;
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  gtk_clipboard_clear(clipboard);
  return data;
}

// Stands in for what follows the bridge's own handlers on a real drag (WebKit's drop target,
// which needs a live drag context): the emission ends once the bridge has seen it.
template <typename Ret, typename... Args>
gulong end_after_bridge(WebKitWebView* view, const char* signal) {
  return g_signal_connect(view, signal, G_CALLBACK(+[](GtkWidget* w, Args..., gpointer name) -> Ret {
                            g_signal_stop_emission_by_name(w, static_cast<const char*>(name));
                            if constexpr (!std::is_void_v<Ret>) return TRUE;
                          }),
                          const_cast<char*>(signal));
}

// Plays a drag's signals in the order GTK and WebKit send them: `motion`, `leave` and `drop`
// as GTK does (a drop's leave comes just before it, in the same turn of the loop), `text` and
// `uris` as the data WebKit fetches on the first motion arrives. At `|` the loop turns.
void play(WebKitWebView* view, const std::string& steps, GtkSelectionData* text, GtkSelectionData* uris) {
  std::istringstream in(steps);
  gboolean handled = FALSE;
  for (std::string step; in >> step;) {
    if (step == "motion") g_signal_emit_by_name(view, "drag-motion", nullptr, 20, 20, 0u, &handled);
    if (step == "leave") g_signal_emit_by_name(view, "drag-leave", nullptr, 0u);
    if (step == "drop") g_signal_emit_by_name(view, "drag-drop", nullptr, 20, 20, 0u, &handled);
    if (step == "text") g_signal_emit_by_name(view, "drag-data-received", nullptr, 20, 20, text, 2u, 0u);
    if (step == "uris") g_signal_emit_by_name(view, "drag-data-received", nullptr, 20, 20, uris, 1u, 0u);
    if (step == "|") {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }
}

// One application with the two windows for the whole suite: web processes are slow to start.
class GtkBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = GtkApp::create(test_config(), "/home/tester");
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(made).value().release();
    dispatcher_ = new dispatch::Dispatcher(*app_);
    gate_ = new Gate(app_->config(), *dispatcher_);
    app_->on_invoke([](std::string_view label, std::string_view name, std::string_view args, Resolver r) {
      gate_->invoke(label, name, args, std::move(r));
    });
    bind_bodies();
    ASSERT_TRUE(app_->create_window(*app_->config().window("main")));
    ASSERT_TRUE(app_->create_window(menubar_window()));
    for (auto label : {"main", "menubar"}) {
      ASSERT_TRUE(app_->run_until([&] { return js(label, "return window.testReady === true;").text() == "true"; }, 60s))
          << label << " never loaded";
    }
  }

  static void TearDownTestSuite() {
    delete gate_;
    delete dispatcher_;
    delete app_;
  }

  static void bind_bodies() {
    dispatcher_->bind("disk_space", SyncBody([](Call&) { return Reply::json(R"({"free":1,"total":2})"); }));
    dispatcher_->bind("stop_search", SyncBody([](Call&) { return Reply::error("Nothing to stop, \"really\"."); }));
    dispatcher_->bind("scan_state", SyncBody([](Call&) { return Reply::json("null"); }));
    dispatcher_->bind("open_privacy_settings", SyncBody([](Call&) {
                        ++privacy_calls_;
                        return Reply::json("null");
                      }));
    dispatcher_->bind("copy_text", AsyncBody([](Call c) -> runtime::Task<Reply> {
                        co_return Reply::json(core::json_quote(c.arg<std::string>(0)));
                      }));
    dispatcher_->bind("macos_version", AsyncBody([](Call) -> runtime::Task<Reply> {
                        std::string big = "\"";
                        for (std::size_t i = 0; big.size() < kLargeReply + 1; ++i) big += static_cast<char>('a' + i % 26);
                        co_return Reply::json(big + "\"");
                      }));
  }

  // Runs `body` as an async function in the window's page and waits for its value, as JSON
  // text the page wrote (keys in the page's order).
  static Reply js(std::string_view label, std::string body) {
    std::optional<Reply> got;
    app_->call_javascript(label, "return JSON.stringify(await (async () => {" + body + "})());",
                          [&](Reply r) { got.emplace(std::move(r)); });
    app_->run_until([&] { return got.has_value(); }, 60s);
    if (!got) return Reply::error("timed out");
    if (!got->ok()) return *got;
    auto text = core::parse_strict(got->text());
    if (!text || !text->is_string()) return Reply::error("not a JSON text: " + got->text());
    return Reply::json(text->get<std::string>());
  }

  static void pump(std::chrono::milliseconds time) {
    app_->run_until([] { return false; }, time);
  }

  static inline GtkApp* app_ = nullptr;
  static inline dispatch::Dispatcher* dispatcher_ = nullptr;
  static inline Gate* gate_ = nullptr;
  static inline std::atomic<int> privacy_calls_{0};
};

TEST_F(GtkBridgeTest, InvokeResolvesWithTheReplyAndRejectsWithTheTextItself) {
  EXPECT_EQ(js("main", "return await quorvelBridge.invoke('disk_space');").text(), R"({"free":1,"total":2})");
  EXPECT_EQ(js("main", "return await quorvelBridge.invoke('copy_text', {text: 'héllo'});").text(), "\"héllo\"");
  auto rejected = js("main", R"(try { await quorvelBridge.invoke('stop_search'); return 'resolved'; }
                                catch (e) { return [typeof e, e]; })");
  EXPECT_EQ(rejected.text(), R"(["string","Nothing to stop, \"really\"."])");
  auto refused = js("main", R"(try { await quorvelBridge.invoke('copy_text', {text: 5}); }
                               catch (e) { return e; })");
  EXPECT_NE(refused.text().find("invalid args `text` for command `copy_text`"), std::string::npos) << refused.text();
  EXPECT_EQ(js("main", "return [quorvelBridge.version, quorvelBridge.home];").text(), R"(["0.9.0","/home/tester"])");
}

TEST_F(GtkBridgeTest, AWindowCallsOnlyWhatItsLabelIsGranted) {
  int before = privacy_calls_;
  auto refused = js("menubar", R"(try { await quorvelBridge.invoke('open_privacy_settings', {pane: 'full_disk_access'}); }
                                  catch (e) { return e; })");
  EXPECT_EQ(refused.text(), core::json_quote(not_allowed("open_privacy_settings", "menubar")));
  // The page can't pass itself off as another window through the message it posts.
  auto spoofed = js("menubar", R"(try { await window.webkit.messageHandlers.quorvel.postMessage(
                                      ['open_privacy_settings', '{"pane":"full_disk_access"}', 'main']); }
                                  catch (e) { return e.message || e; })");
  EXPECT_EQ(spoofed.text(), core::json_quote(not_allowed("open_privacy_settings", "menubar")));
  EXPECT_EQ(privacy_calls_, before);
  EXPECT_EQ(js("menubar", "return await quorvelBridge.invoke('scan_state');").text(), "null");
  EXPECT_EQ(js("main", "try { await quorvelBridge.invoke('scan_state'); } catch (e) { return e; }").text(),
            core::json_quote(not_allowed("scan_state", "main")));
  EXPECT_EQ(js("main", "return await quorvelBridge.invoke('open_privacy_settings', {pane: 'full_disk_access'});").text(),
            "null");
  EXPECT_EQ(privacy_calls_, before + 1);
  EXPECT_EQ(js("menubar", "try { await quorvelBridge.startDrag(); } catch (e) { return e; }").text(),
            core::json_quote(not_allowed("start_dragging", "menubar")));
}

// A name no command has was refused as not allowed for the window, as if a grant were missing.
TEST_F(GtkBridgeTest, AnUnknownNameIsAnsweredAsUnknown) {
  for (auto label : {"main", "menubar"}) {
    EXPECT_EQ(js(label, "try { await quorvelBridge.invoke('get_setting'); } catch (e) { return e; }").text(),
              core::json_quote(not_found("get_setting")))
        << label;
  }
}

// Arguments of 50 MB used to be copied on the main loop before anything looked at them, holding
// it for seconds. The shim does not send them, and the bridge refuses them uncopied when a page
// posts them itself; a call of ordinary size goes on as before.
TEST_F(GtkBridgeTest, ArgumentsPastTheLimitAreRefusedWithoutReachingTheCommand) {
  const std::string big = "const big = 'x'.repeat(50 * 1000 * 1000);";
  auto through_shim = js("main", big + "try { await quorvelBridge.invoke('copy_text', {text: big}); return 'taken'; }"
                                       "catch (e) { return e; }");
  EXPECT_EQ(through_shim.text(), core::json_quote(too_large("copy_text")));
  auto posted = js("main", big + R"(try { await window.webkit.messageHandlers.quorvel.postMessage(
                                         ['copy_text', JSON.stringify({text: big})]); return 'taken'; }
                                       catch (e) { return e.message || e; })");
  EXPECT_EQ(posted.text(), core::json_quote(too_large("copy_text")));
  auto long_name = js("main", big + R"(try { await window.webkit.messageHandlers.quorvel.postMessage([big, '{}']); }
                                          catch (e) { return e.message || e; })");
  EXPECT_EQ(long_name.text(), core::json_quote(not_found("…")));
  EXPECT_EQ(js("main", "return await quorvelBridge.invoke('copy_text', {text: 'y'.repeat(1000 * 1000)});").text().size(),
            1000u * 1000u + 2u);
}

TEST_F(GtkBridgeTest, ThePolicyLetsOnlyTheProgramsOwnFilesAndInlineStylesThrough) {
  Listener listener;
  auto port = std::to_string(listener.port());
  EXPECT_EQ(js("main", "return window.inlineRan === undefined;").text(), "true");
  EXPECT_EQ(js("main", R"(const r = document.getElementById('root').getBoundingClientRect();
                          return [r.width, r.height];)").text(), "[123,45]");
  auto image = js("main", "return await new Promise(done => { const i = new Image(); i.onload = () => done('loaded');"
                          "i.onerror = () => done('blocked'); i.src = 'http://127.0.0.1:" + port + "/x.png'; });");
  EXPECT_EQ(image.text(), "\"blocked\"");
  auto fetched = js("main", "try { await fetch('http://127.0.0.1:" + port + "/x'); return 'fetched'; }"
                            "catch (e) { return 'blocked'; }");
  EXPECT_EQ(fetched.text(), "\"blocked\"");
  auto injected = js("main", R"(const s = document.createElement('script'); s.textContent = 'window.injected = 1;';
                               document.head.appendChild(s); await new Promise(r => setTimeout(r, 100));
                               return window.injected === undefined;)");
  EXPECT_EQ(injected.text(), "true");
  pump(200ms);
  EXPECT_EQ(listener.accepted(), 0);
}

TEST_F(GtkBridgeTest, FilesAreServedWithTheirTypeAndPolicyAndOtherPathsGet404) {
  auto served = js("main", R"(const r = await fetch('/assets/test.js');
                             return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];)");
  EXPECT_EQ(served.text(), std::string(R"([200,"text/javascript; charset=utf-8",)") +
                               core::json_quote(kContentSecurityPolicy) + "]");
  EXPECT_EQ(js("main", "return (await fetch('/missing.js')).status;").text(), "404");
  EXPECT_EQ(js("main", "return (await fetch('/assets/..%2ftest.css')).status;").text(), "404");
  EXPECT_NE(js("main", "try { return (await fetch('quorvel-app://elsewhere/index.html')).status; } catch (e) { return 0; }")
                .text(), "200");
}

TEST_F(GtkBridgeTest, ThePageNeverLeavesTheScheme) {
  for (auto target : {"https://example.com/", "file:///etc/passwd", "http://127.0.0.1:1/"}) {
    js("main", std::string("location.href = '") + target + "'; return true;");
    pump(500ms);
    EXPECT_EQ(js("main", "return location.href;").text(), "\"quorvel-app://localhost/index.html\"") << target;
  }
  EXPECT_EQ(js("main", "return window.open('quorvel-app://localhost/index.html') === null;").text(), "true");
  EXPECT_EQ(js("main", "return window.testReady === true;").text(), "true");
}

TEST_F(GtkBridgeTest, AnEventToMainReachesMainOnly) {
  const char* listen = R"(window.got = []; await quorvelBridge.listen('open-tab', e => window.got.push(e)); return true;)";
  ASSERT_EQ(js("main", listen).text(), "true");
  ASSERT_EQ(js("menubar", listen).text(), "true");
  app_->emit_to("main", "open-tab", "\"storage\"");
  app_->emit_to("main", "other", "1");
  ASSERT_TRUE(app_->run_until([] { return js("main", "return window.got.length;").text() == "1"; }, 10s));
  pump(200ms);
  EXPECT_EQ(js("main", "return window.got;").text(), R"([{"event":"open-tab","payload":"storage"}])");
  EXPECT_EQ(js("menubar", "return window.got.length;").text(), "0");

  // An unlistened handler hears nothing more.
  ASSERT_EQ(js("main", R"(window.more = []; const stop = await quorvelBridge.listen('x', e => window.more.push(e));
                          stop(); return true;)").text(), "true");
  app_->emit("x", "1");
  pump(200ms);
  EXPECT_EQ(js("main", "return window.more.length;").text(), "0");
}

TEST_F(GtkBridgeTest, EventsFromEightThreadsKeepEachThreadsOrder) {
  ASSERT_EQ(js("main", R"(window.seq = []; await quorvelBridge.listen('n', e => window.seq.push(e.payload));
                          return true;)").text(), "true");
  constexpr int kThreads = 8, kEach = 1250;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) app_->emit_to("main", "n", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(app_->run_until([] { return js("main", "return window.seq.length;").text() == "10000"; }, 60s));
  auto check = js("main", R"(const last = new Array(8).fill(-1); let bad = 0;
                            for (const [t, i] of window.seq) { if (i !== last[t] + 1) bad++; last[t] = i; }
                            return [bad, last];)");
  EXPECT_EQ(check.text(), "[0,[1249,1249,1249,1249,1249,1249,1249,1249]]");
}

// Events sent one after another reach the page together, in one script: a clean-up of ten
// thousand items sends twenty thousand, and a script a piece would keep the page and the main
// loop busy long after the last item moved.
TEST_F(GtkBridgeTest, EventsSentTogetherReachThePageAsOneScript) {
  ASSERT_EQ(js("main", R"(window.together = []; window.scripts = 0; let open = false;
                          await quorvelBridge.listen('together', e => {
                            window.together.push(e.payload);
                            if (!open) { open = true; window.scripts++; queueMicrotask(() => { open = false; }); }
                          });
                          return true;)").text(), "true");
  constexpr int kEvents = 5000;
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) app_->emit_to("main", "together", std::to_string(i));
  ASSERT_TRUE(app_->run_until([] { return js("main", "return window.together.length;").text() == "5000"; }, 60s))
      << js("main", "return [window.together.length, window.scripts];").text();
  std::printf("%d events reached the page in %.0f ms\n", kEvents,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  auto got = js("main", R"(let bad = 0; window.together.forEach((n, i) => { if (n !== i) bad++; });
                           return [bad, window.scripts];)");
  EXPECT_EQ(got.text(), "[0,1]");
}

TEST_F(GtkBridgeTest, ATenMegabyteReplyArrivesIntact) {
  auto got = js("main", R"(const s = await quorvelBridge.invoke('macos_version');
                          let bad = 0; for (let i = 0; i < s.length; i++) if (s.charCodeAt(i) !== 97 + i % 26) bad++;
                          return [s.length, bad];)");
  EXPECT_EQ(got.text(), "[" + std::to_string(kLargeReply) + ",0]");
}

TEST_F(GtkBridgeTest, PayloadsThatLookLikeCodeArriveAsData) {
  ASSERT_EQ(js("main", R"(window.data = []; await quorvelBridge.listen('d', e => window.data.push(e.payload));
                          return true;)").text(), "true");
  const std::string payload = "{\"a\":\"</script><script>window.pwned=1</script>\",\"b\":\"\\\"'`${window.pwned=2}\","
                              "\"c\":\"\xe2\x80\xa8|\xe2\x80\xa9\",\"d\":\"\\u0000\"}";
  app_->emit("d", payload);
  app_->emit("d); window.pwned=3; (\"", "1");
  app_->emit("d", "1); window.pwned=(4");
  ASSERT_TRUE(app_->run_until([] { return js("main", "return window.data.length;").text() == "1"; }, 10s));
  pump(200ms);
  auto got = js("main", "return [window.pwned === undefined, window.data.length, window.data[0]];");
  auto parsed = core::parse_strict(got.text());
  ASSERT_TRUE(parsed) << got.text();
  EXPECT_EQ((*parsed)[0], true);
  EXPECT_EQ((*parsed)[1], 1);
  EXPECT_EQ((*parsed)[2], *core::parse_strict(payload));
}

TEST_F(GtkBridgeTest, AWindowHiddenByTheCloseHandlerStaysAndOneLeftAloneCloses) {
  WindowConfig probe = menubar_window();
  probe.label = "probe";
  probe.visible = true;
  ASSERT_TRUE(app_->create_window(probe));
  EXPECT_FALSE(app_->create_window(probe));
  EXPECT_TRUE(app_->visible("probe"));
  EXPECT_TRUE(app_->position("probe").has_value());
  EXPECT_GE(app_->scale("probe"), 1.0);
  // A window with a label nothing grants may call no own command.
  ASSERT_TRUE(app_->run_until([] { return js("probe", "return window.testReady === true;").text() == "true"; }, 60s));
  EXPECT_EQ(js("probe", "try { await quorvelBridge.invoke('disk_space'); } catch (e) { return e; }").text(),
            core::json_quote(not_allowed("disk_space", "probe")));

  bool hide = true;
  std::vector<std::string> heard;
  app_->on_window_event([&](std::string_view label, WindowEvent e) {
    if (e != WindowEvent::close_requested) return;
    heard.emplace_back(label);
    if (hide) app_->hide(label);
  });
  app_->request_close("probe");
  pump(100ms);
  EXPECT_TRUE(app_->has_window("probe"));
  EXPECT_FALSE(app_->visible("probe"));
  app_->show("probe");
  hide = false;
  app_->request_close("probe");
  EXPECT_TRUE(app_->run_until([] { return !app_->has_window("probe"); }, 5s));
  EXPECT_EQ(heard, (std::vector<std::string>{"probe", "probe"}));
  app_->on_window_event(nullptr);
}

// The page hears a drag come in, move, and either leave or drop exactly the dropped paths,
// decoded; the data WebKit fetches while the drag hovers is no drop, and the leave GTK sends
// just before a drop is none either. A path that is not UTF-8 is left out.
TEST_F(GtkBridgeTest, FolderDropsReachThePageOnceWithTheirPathsDecoded) {
  WebKitWebView* view = main_view();
  ASSERT_NE(view, nullptr);
  std::vector<std::string> uris = {"file:///tmp/drop%20here/two%20words", "file:///tmp/caf%C3%A9/%E6%97%A5%E6%9C%AC",
                                   "file:///tmp/bad%FFname"};
  GtkSelectionData* text = transfer("text/plain;charset=utf-8", uris);
  GtkSelectionData* list = transfer("text/uri-list", uris);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(list, nullptr);
  const gulong ends[] = {
      end_after_bridge<gboolean, GdkDragContext*, gint, gint, guint>(view, "drag-motion"),
      end_after_bridge<void, GdkDragContext*, guint>(view, "drag-leave"),
      end_after_bridge<gboolean, GdkDragContext*, gint, gint, guint>(view, "drag-drop"),
      end_after_bridge<void, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint>(view, "drag-data-received"),
  };
  const std::string dropped = R"({"type":"drop","paths":["/tmp/drop here/two words","/tmp/café/日本"]})";
  const std::string enter = R"({"type":"enter","paths":[]})", over = R"({"type":"over","paths":[]})";
  const std::string leave = R"({"type":"leave","paths":[]})";
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"dropped", "motion text uris | motion | motion | leave drop |", {enter, over, over, dropped}},
      {"left", "motion text uris | motion | leave |", {enter, over, leave}},
      {"dropped before its data came", "motion | leave drop | text | uris |", {enter, dropped}},
      {"left, then dropped on a new pass", "motion uris | leave | motion uris | leave drop |",
       {enter, leave, enter, dropped}},
  };
  ASSERT_EQ(js("main", "await quorvelBridge.onDrop(e => window.drops.push(e)); return true;").text(), "true");
  for (const auto& c : cases) {
    ASSERT_EQ(js("main", "window.drops = []; return true;").text(), "true");
    play(view, c.steps, text, list);
    std::string want = "[";
    for (const auto& h : c.heard) want += (want.size() > 1 ? "," : "") + h;
    want += "]";
    // Whatever else was coming has arrived once the page answers a later script.
    pump(200ms);
    EXPECT_EQ(js("main", "return window.drops;").text(), want) << c.name;
  }
  for (auto id : ends) g_signal_handler_disconnect(view, id);
  gtk_selection_data_free(text);
  gtk_selection_data_free(list);
}

// The start-up benchmark's measure: the page's second frame after loading, heard once, with
// the window's label.
TEST(GtkFrames, ThePagesSecondFrameAfterLoadingIsReportedWithItsWindow) {
  auto made = GtkApp::create(test_config(), "/home/tester");
  ASSERT_TRUE(made) << made.error();
  auto& app = **made;
  std::vector<std::string> painted;
  app.report_frames([&](std::string_view label) { painted.emplace_back(label); });
  ASSERT_TRUE(app.create_window(*app.config().window("main")));
  app.show("main");
  ASSERT_TRUE(app.run_until([&] { return !painted.empty(); }, 60s));
  app.run_until([] { return false; }, 300ms);
  EXPECT_EQ(painted, std::vector<std::string>{"main"});
}

}  // namespace gtk_bridge_test
}  // namespace quorvel::desktop::shell
