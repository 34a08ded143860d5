#!/bin/sh
# udpconsole where no display can be opened: exit code 1 and one line on standard error, for
# no display at all, for a display nobody serves, for a window system Qt does not have, and for
# the last two named by Qt's own options. --help and --version answer there all the same, on
# standard output with exit code 0, also beside Qt's options.
#   nodisplay.sh PROGRAM VERSION
set -u
program=$1
version=$2
fail=0
# check WHAT [ENV-SETTINGS...] [-- ARGS...]
check() {
  what=$1; shift
  settings=
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings="$settings $1"; shift; done
  [ $# -gt 0 ] && shift
  # shellcheck disable=SC2086  # the settings are words without blanks
  err=$(env $settings "$program" "$@" 2>&1 >/dev/null)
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
# answers WHAT FIRST-LINE ARGS...: exit 0, FIRST-LINE first on standard output, nothing on
# standard error, without any display.
answers() {
  what=$1; first=$2; shift 2
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" 2>/tmp/nodisplay.$$)
  rc=$?
  err=$(cat /tmp/nodisplay.$$); rm -f /tmp/nodisplay.$$
  line=$(printf '%s\n' "$out" | head -n 1)
  if [ "$rc" != 0 ] || [ "$line" != "$first" ] || [ -n "$err" ]; then
    echo "FAIL $what: exit $rc, first line \"$line\", standard error \"$err\""
    fail=1
  else
    echo "ok   $what: $line"
  fi
}
check "no DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
check "a display nobody serves" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711
check "no such platform" QT_QPA_PLATFORM=nosuch
check "-display of a display nobody serves" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -- \
  -platform xcb -display :4711
check "-platform of no such platform" -u QT_QPA_PLATFORM -- -platform nosuch
answers "--help" "usage: udpconsole [Qt options]" --help
answers "-h" "usage: udpconsole [Qt options]" -h
answers "--version" "udpconsole $version" --version
answers "--version beside Qt's options" "udpconsole $version" -platform xcb -display :4711 --version
exit $fail
