# Runs inside the loopback-only namespace made by ./test: brings up lo, starts a private Xvfb,
# runs ctest, stops Xvfb.
set -euo pipefail
build=$1; shift
ip link set lo up
fd_file=$(mktemp)
exec 3>"$fd_file"
# -noreset: the server would reset when the last test disconnects, and a test that connects
# while it resets fails to start.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fd_file"' EXIT
for _ in $(seq 200); do [[ -s $fd_file ]] && break; sleep 0.05; done
[[ -s $fd_file ]] || { echo "test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$fd_file")
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export UDPCONSOLE_ARTIFACTS=$PWD/artifacts
# Read only by a build with sanitizers (./test --sanitize): reports with their stack, and the
# first undefined-behaviour report ends the program (it is built not to recover as well).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-check_initialization_order=1:strict_init_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
