#!/usr/bin/env bash
# Runs the window with a session bus of its own and the accessibility bus, and lets the reader
# check what it finds. Exit 77 (skipped) when the reader's packages are missing.
#   run_atspi.sh WINDOW-PROGRAM CHECKER
set -u
app_bin=$1
checker=$2
if ! command -v dbus-daemon >/dev/null || [[ ! -x /usr/libexec/at-spi-bus-launcher ]] \
   || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "SKIP: dbus-daemon, at-spi2-core or python3-pyatspi missing"
  exit 77
fi
scratch=$(mktemp -d)
export XDG_RUNTIME_DIR=$scratch
chmod 700 "$scratch"
address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$scratch/bus.pid")
bus_pid=$(cat "$scratch/bus.pid")
app_pid=
stop() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  # what the bus started for us (the accessibility bus and its registry), then the bus
  for p in $(pgrep -P "$bus_pid"); do
    for q in $(pgrep -P "$p"); do kill "$q" 2>/dev/null; done
    kill "$p" 2>/dev/null
  done
  kill "$bus_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap stop EXIT
export DBUS_SESSION_BUS_ADDRESS=$address
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_QPA_PLATFORM=xcb
"$app_bin" &
app_pid=$!
/usr/bin/python3 "$checker" "$(basename "$app_bin")"
