# Removes the folder `$1`, trying for 5 s: a web process may still be writing its shader cache
# for a moment after the program ended. Sourced by the scripts that run the program on a
# temporary home.
remove_work() {
  for _ in $(seq 50); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
