// Notifications and the folder dialog of the GTK back end, under a virtual display on the
// program's private session bus: a notification server of the test's own records what arrives,
// and the page's folder call opens a real dialog that the test answers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk/session_bus.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/gtk_app.h"
#include "fixture_command.h"
#include "testkit.h"

namespace quorvel::desktop::shell {
namespace gtk_plugins_test {

using namespace std::chrono_literals;

// The tests share one GtkApp with two windows and talk to it from outside, through servers and
// watchers on connections of their own. A test that expects notifications builds a
// NotificationServer, calls notify, then pumps the main loop with wait until the server's record
// has grown, because the server's handler runs while that loop turns. Page calls follow the same
// path: start launches a script and hands back a slot, the loop is pumped, and the slot is read
// once it is filled. The service name has one owner at a time, so a test that needs two servers
// builds them one after the other.
constexpr const char* kNotifications = "org.freedesktop.Notifications";

// GDBus checks incoming arguments and replies against these signatures, so a change to Notify here
// must be matched by the format strings in on_call.
constexpr const char* kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// The defaulted equality compares all three fields, which lets a test check a whole list of
// notifications in one EXPECT_EQ.
struct Shown {
  std::string app;
  std::string title;
  std::string body;
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages, so it has to stay in
// the namespace of Shown.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.app << " | " << s.title << " | " << s.body << "}";
}

// A notification server on its own connection: owns the name, records every notification and
// says whether it reads bodies as markup. Its calls are answered on the main loop.
class NotificationServer {
 public:
  // The object is registered before the name is requested, so a sender that sees the name owned
  // also finds the object behind it. The wait at the end means a test may call notify as soon as
  // the constructor returns.
  explicit NotificationServer(bool markup) : markup_(markup) {
    connection_ = testbus::program_bus()->connect();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    // The null entries are the property getter and setter, which are not needed because the
    // interface XML declares no properties.
    static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(connection_, kNotifications, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    EXPECT_TRUE(testbus::wait_for_owner(connection_, kNotifications));
  }
  // The name is given up before the object goes, so no new call is sent to a name whose object has
  // gone. The name must be free again for the next server, which asks for it without replacing an
  // owner.
  ~NotificationServer() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // This is the live record, so a wait predicate that calls it again sees what arrived during the
  // last turn of the loop.
  const std::vector<Shown>& shown() const { return shown_; }
  // From now on notifications are recorded but not answered, as a hung server does, until
  // `answer_held`.
  void hold() { hold_ = true; }
  // Returning a value gives the invocation away, so the list is cleared and none is answered
  // twice. The flag drops first, so calls that come later are answered at once.
  void answer_held() {
    hold_ = false;
    for (auto* invocation : held_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 0u));
    held_.clear();
  }

 private:
  // Each invocation must be answered once, either here or later through answer_held. The last
  // argument is the server given at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::string_view name(method);
    if (name == "Notify") {
      const gchar *app = nullptr, *title = nullptr, *body = nullptr;
      // The "&s" strings point into params and are copied into Shown below. A null target skips
      // that argument: here the replaced id, the icon, the actions, the hints and the timeout.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &title, &body, nullptr, nullptr,
                    nullptr);
      self->shown_.push_back({app, title, body});
      // The call is recorded before this check, so a held notification already counts in shown()
      // and a test can wait for it.
      if (self->hold_) {
        self->held_.push_back(invocation);
        return;
      }
      // The id is the record's size after the push, so the first notification gets 1 and the
      // second 2.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->shown_.size())));
    } else if (name == "GetCapabilities") {
      // The two lists differ in "body-markup" alone, which is how a sender learns whether it must
      // escape the body.
      const gchar* markup_caps[] = {"body", "body-markup", nullptr};
      const gchar* plain_caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", self->markup_ ? markup_caps : plain_caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "quorvel", "1", "1.2"));
    } else {
      // A null value is an empty reply, which fits CloseNotification, the one declared method
      // left, as it has no output.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool markup_;
  bool hold_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  std::vector<Shown> shown_;
};

// Watches the bus for calls to the notification service that the bus itself refused: what a
// sender meets when no server is running.
class RefusalWatch {
 public:
  // The watch needs its own connection because one that has become a monitor can no longer send
  // calls. The request is synchronous, so monitoring is on before the constructor returns and a
  // notify made after it is not missed.
  RefusalWatch() {
    connection_ = testbus::program_bus()->connect();
    // An error is addressed to the caller and not to the service, so a rule on the destination
    // would miss it. All errors are taken and on_message picks out the matching ones.
    const gchar* rules[] = {"type='method_call',destination='org.freedesktop.Notifications'", "type='error'", nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (reply) g_variant_unref(reply);
    // From here on every message is a copy the bus sends the monitor.
    filter_ = g_dbus_connection_add_filter(connection_, &RefusalWatch::on_message, this, nullptr);
  }
  ~RefusalWatch() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The methods of the refused calls so far.
  std::vector<std::string> refused() {
    // GDBus runs filters on its worker thread while the test reads from the main thread, so the
    // list is copied under the lock.
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  // Pairs errors with earlier calls by serial: a Notify seen with serial 7 is stored as (7,
  // "Notify"), and an error replying to 7 adds "Notify" to refused_. An error whose serial matches
  // no stored call adds nothing.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean, gpointer data) {
    auto* self = static_cast<RefusalWatch*>(data);
    std::lock_guard lock(self->mutex_);
    auto type = g_dbus_message_get_message_type(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      const char* member = g_dbus_message_get_member(message);
      self->calls_.emplace_back(g_dbus_message_get_serial(message), member ? member : "");
    } else if (type == G_DBUS_MESSAGE_TYPE_ERROR) {
      for (const auto& [serial, member] : self->calls_) {
        if (serial == g_dbus_message_get_reply_serial(message)) self->refused_.push_back(member);
      }
    }
    // The filter owns the message. Returning null ends its handling here, so GDBus does not try to
    // answer a copied call that was meant for another peer.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<guint32, std::string>> calls_;
  std::vector<std::string> refused_;
};

class GtkPluginsTest : public ::testing::Test {
 protected:
  // Building the app and loading two pages is done once for the suite. Both pages must report
  // ready before a test runs, since the tests call into them directly.
  static void SetUpTestSuite() {
    ASSERT_NE(testbus::program_bus(), nullptr);
    auto made = GtkApp::create(test_config(), "/home/tester");
    ASSERT_TRUE(made) << made.error();
    // Ownership passes to the raw static pointer, which TearDownTestSuite deletes; it is still
    // null, and the delete harmless, if an assertion above ended the set-up.
    app_ = std::move(made).value().release();
    ASSERT_TRUE(app_->create_window(*app_->config().window("main")));
    ASSERT_TRUE(app_->create_window(menubar_window()));
    for (auto label : {"main", "menubar"}) {
      app_->show(label);
      ASSERT_TRUE(app_->run_until([&] { return script(label, "return window.testReady === true;") == "true"; }, 60s))
          << label << " never loaded";
    }
  }
  static void TearDownTestSuite() { delete app_; }

  // Starts `body` as an async function in the window's page; its value (JSON text) or error
  // lands in the returned slot on the main loop.
  static std::shared_ptr<std::optional<Reply>> start(std::string_view label, std::string body) {
    // The slot is shared with the callback, so a reply that comes after the test stopped waiting
    // still has somewhere to land.
    auto got = std::make_shared<std::optional<Reply>>();
    app_->call_javascript(label, "return JSON.stringify(await (async () => {" + body + "})());",
                          [got](Reply r) { got->emplace(std::move(r)); });
    return got;
  }

  // Pumps the loop until the reply is in, then removes one layer of JSON: a body returning 42 is
  // written by the page as the text 42, arrives as a quoted string, and is parsed back to 42. The
  // failure texts in parentheses are not valid JSON, so they can't be mistaken for a page's value.
  static std::string script(std::string_view label, std::string body) {
    auto got = start(label, std::move(body));
    app_->run_until([&] { return got->has_value(); }, 60s);
    if (!*got || !(*got)->ok()) return "(failed)";
    auto text = core::parse_strict((*got)->text());
    return text && text->is_string() ? text->get<std::string>() : "(not text)";
  }

  static bool wait(const std::function<bool()>& done) { return app_->run_until(done, testkit::kSetUpWait); }

  // The visible file chooser dialogs.
  static std::vector<GtkWidget*> dialogs() {
    std::vector<GtkWidget*> found;
    GList* windows = gtk_window_list_toplevels();
    // GTK owns the windows and the caller owns the list alone, so only the list is freed. Hidden
    // dialogs are skipped, so one that is closed but not yet destroyed does not count.
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found.push_back(GTK_WIDGET(w->data));
      }
    }
    g_list_free(windows);
    return found;
  }

  static inline GtkApp* app_ = nullptr;
};

// The refusal is awaited before the server exists; otherwise the first notification might still be
// on its way and reach it. The exact comparison then shows that "lost" was not sent again.
TEST_F(GtkPluginsTest, ANotificationWithNoServerIsDroppedAndTheNextReachesOneThatCame) {
  {
    RefusalWatch watch;
    app_->notify("lost", "nobody listens");
    EXPECT_TRUE(wait([&] { return !watch.refused().empty(); }));
  }
  NotificationServer server(false);
  app_->notify("12.4 GB is ready to clean", "Found by your daily scan · click to clean");
  ASSERT_TRUE(wait([&] { return !server.shown().empty(); }));
  EXPECT_EQ(server.shown(),
            (std::vector<Shown>{{"Quorvel", "12.4 GB is ready to clean", "Found by your daily scan · click to clean"}}));
}

// The title ends in a byte that is not valid UTF-8, which a D-Bus string can't carry, so the
// server should see the text that lossy makes of it. The inner scope frees the service name for
// the second server.
TEST_F(GtkPluginsTest, TitleAndBodyArriveAsPlainText) {
  const std::string bad_title = "Rule: caches\xff";
  const std::string body = "2.0 GB moved to the Trash\nRule: <tmp> & co · click to see or put back";
  {
    NotificationServer plain(false);
    app_->notify(bad_title, body);
    ASSERT_TRUE(wait([&] { return !plain.shown().empty(); }));
    EXPECT_EQ(plain.shown()[0], (Shown{"Quorvel", core::text::lossy(bad_title), body}));
  }
  // A server that reads markup gets the body escaped, so it shows the same text.
  NotificationServer markup(true);
  app_->notify("t", body);
  ASSERT_TRUE(wait([&] { return !markup.shown().empty(); }));
  EXPECT_EQ(markup.shown()[0].body,
            "2.0 GB moved to the Trash\nRule: &lt;tmp&gt; &amp; co · click to see or put back");
}

// The title carries the thread's number and the body its place in that thread's sequence. Threads
// may interleave freely; next[t] holds the body expected from thread t, so "2"/"0", "0"/"0",
// "2"/"1" passes.
TEST_F(GtkPluginsTest, NotificationsFromManyThreadsAllArriveInEachThreadsOrder) {
  NotificationServer server(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) app_->notify(std::to_string(t), std::to_string(i));
    });
  }
  // The main loop does not turn during the joins, so notify has to return without needing it.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(wait([&] { return server.shown().size() == 40; })) << server.shown().size();
  std::vector<int> next(4, 0);
  for (const auto& s : server.shown()) EXPECT_EQ(s.body, std::to_string(next[std::stoi(s.title)]++));
}

// Showing a notification waits for the server's answer: a hung server must not hold up the
// windows, nor lose the notifications sent meanwhile.
TEST_F(GtkPluginsTest, AHungServerHoldsUpNeitherTheWindowsNorLaterNotifications) {
  NotificationServer server(false);
  server.hold();
  app_->notify("first", "held");
  ASSERT_TRUE(wait([&] { return server.shown().size() == 1; }));
  app_->notify("second", "waits");
  // The answer comes back through the same main loop, so it shows that the loop still turns while
  // the first notification is unanswered.
  EXPECT_EQ(script("main", "return 6 * 7;"), "42");
  // The second notification is held back until the first has its answer, so the count is still one
  // here.
  EXPECT_EQ(server.shown().size(), 1u);
  server.answer_held();
  ASSERT_TRUE(wait([&] { return server.shown().size() == 2; }));
  EXPECT_EQ(server.shown()[1].title, "second");
}

TEST_F(GtkPluginsTest, ThePanelMayNotOpenTheFolderDialog) {
  // The bridge rejects with a plain string, which script returns as JSON text, hence the quoted
  // form of the expected message.
  EXPECT_EQ(script("menubar", "try { await quorvelBridge.openFolders(); return 'opened'; } catch (e) { return e; }"),
            core::json_quote(not_allowed("open_folders", "menubar")));
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(GtkPluginsTest, TheFolderDialogOverMainAnswersNullWhenCancelled) {
  // script would wait here for a reply that can't come until the dialog is answered, so the call
  // is started and its slot read later.
  auto got = start("main", "return await quorvelBridge.openFolders();");
  ASSERT_TRUE(wait([] { return dialogs().size() == 1; }));
  GtkWidget* dialog = dialogs()[0];
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait([&] { return got->has_value(); }));
  ASSERT_TRUE((*got)->ok()) << (*got)->text();
  // The page's null becomes the text null, and the reply wraps that in quotes as a string.
  EXPECT_EQ((*got)->text(), "\"null\"");
  EXPECT_TRUE(wait([] { return dialogs().empty(); }));
}

TEST_F(GtkPluginsTest, TheFolderDialogOverMainAnswersTheChosenFolder) {
  testkit::TempDir dir;
  // The space and the quotes in the name check that the path survives both layers of JSON.
  auto chosen = dir.dir("projects \"x\"");
  auto got = start("main", "return await quorvelBridge.openFolders();");
  ASSERT_TRUE(wait([] { return dialogs().size() == 1; }));
  GtkWidget* dialog = dialogs()[0];
  // With nothing selected inside it, a folder dialog gives the folder it shows.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str());
  // The chooser changes folder asynchronously, so accepting at once could answer with the folder
  // it showed before. Each probe returns a new string that must be freed.
  ASSERT_TRUE(wait([&] {
    gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    bool there = now && chosen == now;
    g_free(now);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait([&] { return got->has_value(); }));
  ASSERT_TRUE((*got)->ok()) << (*got)->text();
  // The outer parse gives the text the page wrote, the inner one the array of paths in it.
  auto paths = core::parse_strict(core::parse_strict((*got)->text())->get<std::string>());
  ASSERT_TRUE(paths && paths->is_array()) << (*got)->text();
  EXPECT_EQ(*paths, nlohmann::json::array({chosen.native()}));
}

}  // namespace gtk_plugins_test
}  // namespace quorvel::desktop::shell
