# The tray menu's item with `label` (as the menu's layout names it), clicked over dbusmenu as a
# tray host does; fails while no tray item or no such entry is there. Sourced by the scripts here.
click_tray() {
  local name path=/StatusNotifierItem/Menu layout id
  name=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-[0-9-]*" | head -1)
  [ -n "$name" ] || return 1
  layout=$(gdbus call --session --dest "$name" --object-path $path --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
  id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -1 | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] || return 1
  gdbus call --session --dest "$name" --object-path $path --method com.canonical.dbusmenu.Event \
    "$id" clicked '<"">' 0 >/dev/null
}
