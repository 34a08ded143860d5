#!/bin/sh
# The packaged service round: udpmodule with doc/examples/rundgang.rules, udpcmd --batch with
# doc/examples/rundgang.batch. In a network namespace of its own: the rules file listens on
# 127.0.0.1:8090-8092, which another test may hold.
#   exampleround.sh UDPMODULE UDPCMD RULES BATCH
set -eu
udpmodule=$1 udpcmd=$2 rules=$3 batch=$4
if [ -z "${UDPCONSOLE_EXAMPLE_NETNS:-}" ]; then
  UDPCONSOLE_EXAMPLE_NETNS=1 exec unshare -rn sh -c 'ip link set lo up && exec sh "$0" "$@"' \
    "$0" "$@"
fi
dir=$(mktemp -d)
trap 'kill "$module" 2>/dev/null; wait "$module" 2>/dev/null; rm -rf "$dir"' EXIT
"$udpmodule" --rules "$rules" >"$dir/module.out" 2>"$dir/module.err" &
module=$!
for _ in $(seq 100); do
  [ "$(grep -c 'listening on' "$dir/module.err")" -ge 3 ] && break
  sleep 0.05
done
[ "$(grep -c 'listening on' "$dir/module.err")" -eq 3 ] || { cat "$dir/module.err"; exit 1; }
status=0
"$udpcmd" --json --batch "$batch" >"$dir/out" || status=$?
# One module stays silent by design: exit status 2, every other line answered.
[ "$status" -eq 2 ] || { echo "udpcmd exit $status"; cat "$dir/out"; exit 1; }
python3 - "$dir/out" <<'PY'
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1])]
got = [(o["line"], o["port"], o["outcome"], o["answer"], o["value"]) for o in objs]
want = [(13, "8090", "answer", "OK 21.5", 21.5), (14, "8090", "answer", "OK", None),
        (15, "8090", "answer", "OK 045", 45), (18, "8091", "answer", "OK 64", 64),
        (21, "8092", "answer", "OK 48.5", 48.5), (22, "8092", "no-answer", None, None),
        (23, "8092", "answer", "OK 48.5", 48.5)]
if got != want:
    sys.exit("the round gave\n%s\nnot\n%s" % ("\n".join(map(str, got)), "\n".join(map(str, want))))
PY
