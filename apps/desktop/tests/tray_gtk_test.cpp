// The real tray: the program's StatusNotifierItem on the test program's private session bus, a
// small watcher of the test's own in the tray host's place, and real windows on a virtual
// display. The cases run in order on one program, as a session would: the last one quits.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtk/session_bus.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/shell/gtk_app.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/desktop/tray.h"
#include "fixture_command.h"
#include "testkit.h"

namespace quorvel::desktop::shell {
namespace tray_gtk_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The tray host's watcher: owns org.kde.StatusNotifierWatcher on a connection of its own,
// keeps the items that register and drops one whose bus name goes away.
class Watcher {
 public:
  // The watcher holds its own reference to the connection and drops it last in the destructor, so
  // every teardown call still has a live connection to work on.
  explicit Watcher(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    static const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)";
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // There is no setter here because each property in the XML is read-only. The object, the
    // signal subscription and the owned name all get `this` as their data with nothing to free it,
    // so they must be undone before the watcher's memory goes.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // The null argument filter lets the signal through for each name on the bus, not only for tray
    // items. The handler relies on the erase doing nothing for a name it never stored.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this,
                                          nullptr);
  }
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
  }
  bool owned() const { return owned_; }
  const std::set<std::string>& items() const { return items_; }
  int registrations() const { return registrations_; }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<Watcher*>(data);
    const gchar* service = nullptr;
    // `&s` only borrows the string from `args`. The insert copies it into the set, which also
    // means that an item registering twice is listed once.
    g_variant_get(args, "(&s)", &service);
    self.items_.insert(service);
    ++self.registrations_;
    // RegisterStatusNotifierItem has no out arguments, so a null value answers with an empty
    // reply. The call also uses up the invocation, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto& self = *static_cast<Watcher*>(data);
    if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
    if (std::string_view(name) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    // What is left is RegisteredStatusNotifierItems. The array type is given up front because a
    // builder could not work it out from an empty set, which has to read back as an empty list.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& item : self.items_) g_variant_builder_add(&b, "s", item.c_str());
    return g_variant_builder_end(&b);
  }
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* args, gpointer data) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(args, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An empty new owner means the name has left the bus. A name that merely passes to another
    // owner keeps its place in the set. The erase matches because items are stored under the
    // string they registered with.
    if (*new_owner == '\0') static_cast<Watcher*>(data)->items_.erase(name);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned_ = true; }

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint subscription_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::set<std::string> items_;
  int registrations_ = 0;
};

// One program serves the whole suite through the static members, so each case starts from the
// windows, pages and tray that the one before it left. Only the first case calls tray::install, so
// the others depend on it having run.
class TrayGtkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testbus::program_bus()) << "the test bus did not start";
    tmp_ = new testkit::TempDir;
    auto app = GtkApp::create(test_config(), "/home/tester");
    ASSERT_TRUE(app) << app.error();
    // Ownership moves from the result to the raw static pointer here, and TearDownTestSuite
    // deletes it.
    app_ = app->release();
    auto state = AppState::load(adapters::Context::for_home(*tmp_ / "home"), *tmp_ / "data");
    ASSERT_TRUE(state) << state.error();
    (*state)->settings.with([](Settings& s) { s.language = "fr"; });
    // The language is already French when the program receives the state, so the menu built by the
    // later install and the summary texts can be compared with French ones.
    app_->manage(std::shared_ptr<AppState>(std::move(*state)));
    ASSERT_TRUE(app_->create_window(*app_->config().window("main")));
    // With no window manager on the display the focus follows the pointer: it rests in a
    // corner no window covers, so only the program moves the focus.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // This is the last pixel of a 1600 by 1000 display. The panel measures 408 by 568 and in these
    // cases is put at the top or in the bottom left corner, so it never comes under the pointer.
    gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), 1599, 999);
    // Scripts run in the page only mean something once it has loaded. Until then js gives some
    // other text, which simply compares unequal and keeps the loop waiting.
    ASSERT_TRUE(app_->run_until([] { return js("main", "return window.testReady === true;") == "true"; }, 60s));
    // The test talks to the item over a connection of its own, so its calls cross the bus as those
    // of a real tray host would.
    client_ = testbus::program_bus()->connect();
    ASSERT_TRUE(client_);
  }

  static void TearDownTestSuite() {
    // The program goes before the temporary directory because the state it was given was loaded
    // from there. The client may still be null if the set-up stopped early, hence the check below.
    delete app_;
    if (client_) g_object_unref(client_);
    delete tmp_;
  }

  // Runs `body` as an async function in the window's page; its value as JSON text, or the
  // error text.
  static std::string js(std::string_view label, std::string body) {
    std::optional<Reply> got;
    // The body becomes the inside of an async function, so it may use await and needs an explicit
    // return to give a value. A promise it returns is awaited before the result is turned into
    // text.
    app_->call_javascript(label, "return JSON.stringify(await (async () => {" + body + "})());",
                          [&](Reply r) { got.emplace(std::move(r)); });
    app_->run_until([&] { return got.has_value(); }, 60s);
    // Failures come back as ordinary text instead of ending the test. They match none of the
    // values the cases look for, so a wait goes on and an EXPECT_EQ prints the reason.
    if (!got) return "timed out";
    if (!got->ok()) return got->text();
    // The value is encoded twice, once by the script and once in the reply. A body returning 1
    // yields the string "1", which arrives with its quotes as JSON, and parsing takes that outer
    // layer off. Anything that is not a JSON string is returned as it came.
    auto text = core::parse_strict(got->text());
    return text && text->is_string() ? text->get<std::string>() : got->text();
  }

  static bool wait_for(const std::function<bool()>& done) { return app_->run_until(done, testkit::kSetUpWait); }
  // The condition is never true, so the loop runs for the full time. This suits checks that
  // something did not happen, where there is no state to wait for.
  static void pump(std::chrono::milliseconds time) { app_->run_until([] { return false; }, time); }

  // Calls a method from the test's own connection, running the main loop until it answers (the
  // item answers on that loop); the reply, or null on an error.
  static GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                        GVariant* args) {
    GVariant* reply = nullptr;
    bool done = false;
    struct Wait {
      GVariant** reply;
      bool* done;
    } wait{&reply, &done};
    // A blocking call would stop the very loop the item needs to answer. No reply type is
    // demanded, so the shape of the reply is first tested by the format strings of the callers,
    // who also own it and must unref it.
    g_dbus_connection_call(
        client_, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The lambda has to convert to a plain C callback and cannot capture, so the two locals
          // reach it through `data`. An error gives a null reply but still sets `done`, which ends
          // the wait.
          auto* w = static_cast<Wait*>(data);
          *w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *w->done = true;
        },
        &wait);
    wait_for([&] { return done; });
    return reply;
  }

  static GVariant* property(const char* name) {
    GVariant* reply =
        call(item_name(), kItemPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItem, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its answer in a variant. Unpacking `v` yields a new reference to the inner value,
    // so the reply can be released while the caller keeps, and later unrefs, the value.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  static std::string text_property(const char* name) {
    GVariant* v = property(name);
    std::string s = v ? g_variant_get_string(v, nullptr) : "<none>";
    if (v) g_variant_unref(v);
    return s;
  }

  static std::string item_name() { return app_->tray_bus_name(); }

  static void activate(int x, int y) {
    if (GVariant* r = call(item_name(), kItemPath, kItem, "Activate", g_variant_new("(ii)", x, y))) g_variant_unref(r);
    // The loop runs on for 100 ms after the reply, so that work the click left on it gets a turn
    // before the caller looks at the windows.
    pump(100ms);
  }

  // The menu's entries as (id, label, type), from GetLayout.
  struct Entry {
    // The id is what a click has to send back in Event. Label and type stay empty when the item
    // leaves them out, as an ordinary entry may do with its type.
    int id;
    std::string label;
    std::string type;
  };
  static std::vector<Entry> menu() {
    GVariant* path = property("Menu");
    // The fallback is a valid object path, so GetLayout can still be sent when the property is
    // missing. If that call fails, the list comes back empty.
    std::string menu_path = path ? g_variant_get_string(path, nullptr) : "/";
    if (path) g_variant_unref(path);
    // Parent 0 is the root of the menu, depth -1 asks for all levels below it, and the empty list
    // of names asks for every property.
    GVariant* reply = call(item_name(), menu_path.c_str(), kMenuInterface, "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<Entry> entries;
    if (!reply) return entries;
    // The reply is a revision number followed by the layout, and the layout is a triple of id,
    // properties and children. Hence child 1 here and child 2 on the next line.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // The children are an array of variants, so each has to be unboxed before it can be read as
      // another triple of id, properties and children.
      GVariant* child = g_variant_get_variant(boxed);
      Entry e{};
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
      const gchar* s = nullptr;
      // `&s` points into `props`, so the text is copied into the entry before `props` is released
      // below.
      if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
      if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
      entries.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  static void click_menu(std::string_view label) {
    std::string path = "/StatusNotifierItem/Menu";
    for (const auto& e : menu()) {
      if (e.label != label) continue;
      // The event carries the entry's id, the kind "clicked", a dummy data value and timestamp 0.
      // If no entry has the label, nothing is sent and the caller's next check is what fails.
      GVariant* r = call(item_name(), path.c_str(), kMenuInterface, "Event",
                         g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
      if (r) g_variant_unref(r);
    }
    pump(200ms);
  }

  // Expected labels come from the program's own text table, so the cases check which key and
  // language an entry uses and not the wording itself.
  static std::string fr(texts::Key key) { return std::string(texts::text("fr", key)); }

  static inline testkit::TempDir* tmp_ = nullptr;
  static inline GtkApp* app_ = nullptr;
  static inline GDBusConnection* client_ = nullptr;
};

TEST_F(TrayGtkTest, TheItemRegistersAlsoWithAWatcherThatStartsAfterIt) {
  ASSERT_TRUE(tray::install(*app_));
  ASSERT_FALSE(item_name().empty());
  // The item is up before any watcher is.
  ASSERT_TRUE(wait_for([] { return text_property("Id") == "quorvel"; }));

  auto watcher = std::make_unique<Watcher>(client_);
  EXPECT_TRUE(wait_for([&] { return watcher->items().contains(item_name()); }));

  // A tray host that starts again gets the item again.
  watcher.reset();
  // The pause lets the loss of the watcher's name reach the program before the name is taken
  // again. The new watcher starts with an empty set, so only a fresh registration can satisfy the
  // wait below.
  pump(200ms);
  watcher = std::make_unique<Watcher>(client_);
  EXPECT_TRUE(wait_for([&] { return watcher->items().contains(item_name()); }));
}

TEST_F(TrayGtkTest, TheItemsPropertiesReadBack) {
  EXPECT_EQ(text_property("Id"), "quorvel");
  EXPECT_EQ(text_property("Category"), "ApplicationStatus");
  EXPECT_EQ(text_property("Title"), "Quorvel");
  EXPECT_EQ(text_property("XAyatanaLabel"), "");

  GVariant* tooltip = property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* tip = nullptr;
  // The tooltip is an icon name, a list of pixmaps, a title and a text, so index 2 is the title.
  // The pointer borrows from `tooltip`, which must stay alive until the comparison is done.
  g_variant_get_child(tooltip, 2, "&s", &tip);
  EXPECT_STREQ(tip, "Quorvel");
  g_variant_unref(tooltip);

  GVariant* pixmaps = property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint width = 0;
  gint height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  // The pixels are ARGB with four bytes each, so 64 x 64 x 4 = 16384 bytes.
  EXPECT_EQ(g_variant_n_children(bytes), 64u * 64u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* is_menu = property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  // False tells the tray host that a plain click should send Activate, which opens the panel,
  // instead of bringing up the menu.
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
}

TEST_F(TrayGtkTest, TheSummaryChangesTheLabelAndTooltipInTheSettingsLanguage) {
  scan::ScanReport report;
  report.totals.safe.bytes = 12'400'000'000;
  report.totals.review.bytes = 3'100'000'000;
  tray::show_summary(*app_, report);
  // Sizes are in decimal gigabytes with one digit, so 12'400'000'000 bytes reads 12.4, with a
  // comma in French. Waiting for the label first means the tooltip is read after the summary has
  // been carried out.
  EXPECT_TRUE(wait_for([] { return text_property("XAyatanaLabel") == "12,4 GB"; }));
  GVariant* tooltip = property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* tip = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &tip);
  EXPECT_EQ(tip, texts::fill("fr", texts::Key::tray_tooltip, {{"ready", "12,4 GB"}, {"review", "3,1 GB"}}));
  g_variant_unref(tooltip);

  // 1'000 bytes is too little to show as a label, so the earlier "12,4 GB" has to disappear and
  // not merely stay unchanged.
  report.totals.safe.bytes = 1'000;
  tray::show_summary(*app_, report);
  EXPECT_TRUE(wait_for([] { return text_property("XAyatanaLabel").empty(); }));
}

TEST_F(TrayGtkTest, ActivateTogglesThePanelAtTheClickPointKeptOnTheScreen) {
  activate(800, 0);
  ASSERT_TRUE(wait_for([] { return app_->visible("menubar"); }));
  // The panel is 408 wide and centred on the click: 800 - 408 / 2 = 596.
  EXPECT_EQ(app_->position("menubar"), (Position{596, 0}));
  ASSERT_TRUE(app_->run_until([] { return js("menubar", "return window.testReady === true;") == "true"; }, 60s));
  // The listener is added after the first showing, so that one is not counted. The next showing is
  // therefore the one that brings the list to a length of 1.
  ASSERT_EQ(js("menubar", "window.got = []; await quorvelBridge.listen('panel-shown', e => window.got.push(e)); return 1;"),
            "1");

  activate(800, 0);
  EXPECT_TRUE(wait_for([] { return !app_->visible("menubar"); }));

  // Near the screen's right edge the panel stays on it (the screen is 1600 wide).
  activate(1590, 0);
  ASSERT_TRUE(wait_for([] { return app_->visible("menubar"); }));
  EXPECT_EQ(app_->position("menubar"), (Position{1600 - 408, 0}));
  EXPECT_TRUE(wait_for([] { return js("menubar", "return window.got.length;") == "1"; }));
  EXPECT_EQ(js("menubar", "return window.got;"), R"([{"event":"panel-shown","payload":null}])");

  // Losing the focus hides it, here to the main window, once the short grace after showing it
  // (where a focus that follows the pointer leaves it at once) has passed.
  pump(tray::kPanelGrace + 100ms);
  app_->show("main");
  app_->focus("main");
  EXPECT_TRUE(wait_for([] { return !app_->visible("menubar"); }));
  // An event wrongly sent on hiding would need time to reach the page, so the count is read only
  // after a pause.
  pump(200ms);
  EXPECT_EQ(js("menubar", "return window.got.length;"), "1") << "hiding sends nothing";
  app_->hide("main");

  // A click point far off the screen still puts the panel on it.
  activate(-2147483647 - 1, 2147483647);
  ASSERT_TRUE(wait_for([] { return app_->visible("menubar"); }));
  EXPECT_TRUE(wait_for([] { return app_->position("menubar") == Position{0, 1000 - 568}; }));
  activate(0, 0);
  EXPECT_TRUE(wait_for([] { return !app_->visible("menubar"); }));

  // Ignored: the menu is the host's to show.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    // Each method must still be answered without an error, as a null reply fails the case, and yet
    // leave the hidden panel hidden.
    GVariant* r = call(item_name(), kItemPath, kItem, method, g_variant_new("(ii)", 800, 0));
    ASSERT_TRUE(r) << method;
    g_variant_unref(r);
  }
  pump(100ms);
  EXPECT_FALSE(app_->visible("menubar"));
}

TEST_F(TrayGtkTest, TheMenuHasTheLabelsOfTheLanguageAndScanBringsMainForward) {
  auto entries = menu();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, fr(texts::Key::menu_open));
  EXPECT_EQ(entries[1].label, fr(texts::Key::menu_scan));
  EXPECT_EQ(entries[2].type, "separator");
  EXPECT_EQ(entries[3].label, fr(texts::Key::menu_quit));
  // This makes sure that French texts are really in use. If the table fell back to English, fr()
  // would give the English label too and the comparisons above would still hold.
  EXPECT_NE(entries[1].label, "Scan now");

  const char* listen = "window.scans = []; await quorvelBridge.listen('tray-scan', e => window.scans.push(e)); return 1;";
  ASSERT_EQ(js("main", listen), "1");
  ASSERT_EQ(js("menubar", listen), "1");
  app_->hide("main");
  // The window is hidden and the dock entry turned off beforehand, so the checks after the click
  // can only pass if the menu choice brings both back.
  tray::dock(*app_, false);
  pump(100ms);
  click_menu(fr(texts::Key::menu_scan));
  EXPECT_TRUE(wait_for([] { return js("main", "return window.scans.length;") == "1"; }));
  EXPECT_TRUE(app_->visible("main"));
  EXPECT_TRUE(app_->dock());
  // The panel's page still exists from the case before, so it can be asked. The question comes
  // after main has received its event, which gives a stray one time to arrive.
  EXPECT_EQ(js("menubar", "return window.scans.length;"), "0");
}

TEST_F(TrayGtkTest, HidingTheIconReleasesItsNameAndShowingItRegistersAgain) {
  Watcher watcher(client_);
  ASSERT_TRUE(wait_for([&] { return watcher.items().contains(item_name()); }));
  tray::set_visible(*app_, false);
  EXPECT_TRUE(wait_for([&] { return !watcher.items().contains(item_name()); }));
  EXPECT_TRUE(app_->dock());
  tray::set_visible(*app_, true);
  EXPECT_TRUE(wait_for([&] { return watcher.items().contains(item_name()); }));
  EXPECT_EQ(text_property("Id"), "quorvel");

  // Switched quickly back and forth, the item ends as last asked.
  for (int i = 0; i < 5; ++i) {
    tray::set_visible(*app_, false);
    tray::set_visible(*app_, true);
  }
  tray::set_visible(*app_, false);
  EXPECT_TRUE(wait_for([&] { return !watcher.items().contains(item_name()); }));
  // A late registration from the quick switching would turn up during this pause, which is why the
  // set is checked a second time.
  pump(300ms);
  EXPECT_FALSE(watcher.items().contains(item_name()));
  // The icon is left visible because the last case still needs its menu to quit.
  tray::set_visible(*app_, true);
  EXPECT_TRUE(wait_for([&] { return watcher.items().contains(item_name()); }));
}

TEST_F(TrayGtkTest, TheDockIsTheMainWindowsPlaceInTheTaskbar) {
  tray::dock(*app_, false);
  pump(50ms);
  GtkWindow* main_window = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    // The panel has the same title, so the decorations tell the two apart: main has them and the
    // panel does not. The `?:` covers a window without a title, for which GTK returns null.
    if (std::string_view(gtk_window_get_title(GTK_WINDOW(w->data)) ?: "") == "Quorvel" &&
        gtk_window_get_decorated(GTK_WINDOW(w->data)))
      main_window = GTK_WINDOW(w->data);
  }
  // Only the list belongs to the caller. The windows in it are GTK's and must not be released.
  g_list_free(windows);
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(main_window));
  tray::show_main(*app_);
  pump(50ms);
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_window));
}

// Last: the program ends.
TEST_F(TrayGtkTest, QuitInTheMenuEndsTheProgramWithZero) {
  // The choice is sent and the loop pumped before run is entered, so run has to return with the
  // code of a quit already asked for.
  click_menu(fr(texts::Key::menu_quit));
  EXPECT_EQ(app_->run(), 0);
}

}  // namespace
}  // namespace tray_gtk_test
}  // namespace quorvel::desktop::shell
