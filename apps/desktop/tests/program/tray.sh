# The tray menu as a tray host drives it over dbusmenu. Sourced by the scripts here.

# The bus name of the first tray item on the bus; fails while there is none.
tray_item() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-[0-9-]*" | head -1 | grep .
}

# The id of the menu's entry with `label` (as the menu's layout names it); fails while no tray
# item or no such entry is there.
tray_entry() {
  local name layout id
  name=$(tray_item) || return 1
  layout=$(gdbus call --session --dest "$name" --object-path /StatusNotifierItem/Menu \
    --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []') || return 1
  id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -1 | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] && echo "$id"
}

tray_has() { tray_entry "$1" >/dev/null; }

# Clicks the entry with `label` once, as a host does; succeeds only when the program answered
# the call (a host left without a reply gets an error, printed here).
click_tray() {
  local name id
  name=$(tray_item) || return 1
  id=$(tray_entry "$1") || return 1
  gdbus call --session --dest "$name" --object-path /StatusNotifierItem/Menu --method com.canonical.dbusmenu.Event \
    "$id" clicked '<"">' 0 >/dev/null
}
