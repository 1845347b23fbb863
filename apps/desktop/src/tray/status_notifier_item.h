#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem of our own on the session bus, with its
// menu exported through dbusmenu. The item lives at /StatusNotifierItem under a bus name of its
// own ("org.kde.StatusNotifierItem-{pid}-{n}") and registers with the tray host's watcher
// (org.kde.StatusNotifierWatcher), again whenever a watcher appears; with none the program runs
// on unseen. Hidden means the bus name is released, so the watcher drops the item; shown means
// the name is taken and the item registered again.
//
// A left click (`Activate(x, y)`, the click point in screen pixels) and a chosen menu item reach
// the callbacks on the main loop; `ContextMenu` is left to the host, which shows the exported
// menu, and `SecondaryActivate` and `Scroll` are ignored. The title is the label property hosts
// draw beside the icon (`XAyatanaLabel`).
//
// Uses the process's shared session-bus connection (the menu server of libdbusmenu-glib
// exports on that one, and the item's menu path must be on the item's own connection). Main
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvel/desktop/shell/app.h"

namespace quorvel::desktop::shell {

class StatusNotifierItem {
 public:
  struct Callbacks {
    std::function<void(int x, int y)> activate;
    std::function<void(std::string_view item)> menu;
  };

  // Exports the item and its menu and takes its bus name. Fails with "cannot reach the session
  // bus: {reason}" or the bus's reason for refusing the object.
  static ops::TextResult<std::unique_ptr<StatusNotifierItem>> create(const TrayIcon& icon, Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& id() const;
  // Whether a watcher is on the bus to show the item: known when the item is made, then kept
  // up to date as watchers come and go.
  bool hosted() const;
  // The bus name the item holds while shown.
  const std::string& bus_name() const;
  void set_visible(bool shown);
  // Empty removes the label.
  void set_label(std::string label);
  void set_tooltip(std::string tooltip);
  // Takes the item and its menu off the bus and answers every call that reached them: the
  // calls the main loop holds but has not run yet are run now (one to an object no longer
  // there gets the bus's error), and every answer is written out before this returns, so a
  // host that asked ("Quit" through the menu's `Event`) is never left without a reply by a
  // program that ends next. The item stays off the bus after. Main thread.
  void leave();

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::desktop::shell
