#!/bin/sh
# udpconsole where no display can be opened: exit code 1 and one line on standard error, for
# no display at all, for a display nobody serves, and for a window system Qt does not have.
set -u
program=$1
fail=0
check() {
  what=$1; shift
  err=$(env "$@" "$program" 2>&1 >/dev/null)
  rc=$?
  lines=$(printf '%s\n' "$err" | wc -l)
  case $err in
    "udpconsole: no display could be opened: "*) ok=1 ;;
    *) ok=0 ;;
  esac
  if [ "$rc" != 1 ] || [ "$lines" != 1 ] || [ "$ok" != 1 ]; then
    echo "FAIL $what: exit $rc, $lines line(s): $err"
    fail=1
  else
    echo "ok   $what: $err"
  fi
}
check "no DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
check "a display nobody serves" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711
check "no such platform" QT_QPA_PLATFORM=nosuch
exit $fail
