# The bash completion of udpcmd against the program itself: it offers every option that
# `udpcmd --help` names, and every preset name it offers is one that udpcmd takes.
#
#   bash completion.sh COMPLETION-FILE UDPCMD
set -euo pipefail
source "$1"
udpcmd=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
# compopt fails outside a real completion; the function runs as bash runs it, without -e.
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); set +e; _udpcmd; set -e; }

complete_line udpcmd --
offered=" ${COMPREPLY[*]} "
while read -r option; do
  [[ $offered == *" $option "* ]] || fail "--help names $option; the completion offers:$offered"
done < <("$udpcmd" --help | grep -oE '^ +--[a-z][a-z-]*' | tr -d ' ')

complete_line udpcmd --ti
[[ ${COMPREPLY[*]} == --timeout ]] || fail "--ti completes to: ${COMPREPLY[*]}"
complete_line udpcmd --port 8090 3
((${#COMPREPLY[@]} == 0)) || fail "a field completes to: ${COMPREPLY[*]}"

complete_line udpcmd --preset ""
((${#COMPREPLY[@]} >= 2)) || fail "the presets offered: ${COMPREPLY[*]}"
presets=("${COMPREPLY[@]}")
# Each name once, with its blank, as udpcmd takes it: a real exchange, but with the host given
# as 127.0.0.1 and a closed port, so it ends at once without an answer (2) or with the port's
# refusal (1); a name udpcmd does not know is bad usage (64).
for name in "${presets[@]}"; do
  rc=0
  "$udpcmd" --timeout 0 --port 9 --preset "$name" 127.0.0.1 >/dev/null 2>&1 || rc=$?
  ((rc == 1 || rc == 2)) || fail "udpcmd --preset \"$name\" 127.0.0.1 returns $rc"
done
rc=0
"$udpcmd" --timeout 0 --port 9 --preset "Modul.Keins 99" 127.0.0.1 >/dev/null 2>&1 || rc=$?
((rc == 64)) || fail "an unknown preset returns $rc, not 64"

# What the user has typed of a name, also after an opening quote or with an escaped blank.
for typed in 'Modul.K' '"Modul.K' "'Modul.Klima" 'Modul.Klima\ 0'; do
  complete_line udpcmd --preset "$typed"
  [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == "Modul.Klima 02" ]] ||
    fail "--preset $typed completes to: ${COMPREPLY[*]}"
done
echo "completion checked: ${#presets[@]} presets"
