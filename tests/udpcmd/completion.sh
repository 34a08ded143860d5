# The bash completion of udpcmd against the program itself: it offers every option that
# `udpcmd --help` names, and the preset names it offers are those of udpcmd --list-targets
# (built-in, the targets file, a --targets file), each one that udpcmd takes.
#
#   bash completion.sh COMPLETION-FILE UDPCMD
set -euo pipefail
source "$1"
udpcmd=$(realpath "$2")

# Never the real ~/.config or /etc/xdg.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
mkdir -p "$config/home" "$config/system"
export XDG_CONFIG_HOME=$config/home XDG_CONFIG_DIRS=$config/system

fail() { echo "FAIL: $*" >&2; exit 1; }
# compopt fails outside a real completion; the function runs as bash runs it, without -e. The
# command word is udpcmd's path: the completion asks the program it completes for.
complete_line() { COMP_WORDS=("$udpcmd" "${@:2}"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); set +e; _udpcmd; set -e; }
# Each name once, as udpcmd takes it: a real exchange, but with the host given as 127.0.0.1
# and a closed port, so it ends at once without an answer (2) or with the port's refusal (1);
# a name udpcmd does not know is bad usage (64).
takes_each() {
  local name rc
  for name in "$@"; do
    rc=0
    "$udpcmd" --timeout 0 --port 9 "${options[@]}" --preset "$name" 127.0.0.1 >/dev/null 2>&1 || rc=$?
    ((rc == 1 || rc == 2)) || fail "udpcmd ${options[*]} --preset \"$name\" 127.0.0.1 returns $rc"
  done
}
offered_is() {
  local want=$1
  local got= name
  for name in "${COMPREPLY[@]}"; do got+="$name|"; done
  [[ $got == "$want" ]] || fail "${COMP_WORDS[*]:1} completes to: $got, not $want"
}

complete_line udpcmd --
offered=" ${COMPREPLY[*]} "
while read -r option; do
  [[ $offered == *" $option "* ]] || fail "--help names $option; the completion offers:$offered"
done < <("$udpcmd" --help | grep -oE '^ +--[a-z][a-z-]*' | tr -d ' ')

complete_line udpcmd --ti
[[ ${COMPREPLY[*]} == --timeout ]] || fail "--ti completes to: ${COMPREPLY[*]}"
complete_line udpcmd --port 8090 3
((${#COMPREPLY[@]} == 0)) || fail "a field completes to: ${COMPREPLY[*]}"

# Without a targets file: the two built-in presets, not the label entries.
options=()
complete_line udpcmd --preset ""
offered_is "Modul.Station 01|Modul.Klima 02|"
takes_each "${COMPREPLY[@]}"
rc=0
"$udpcmd" --timeout 0 --port 9 --preset "Modul.Keins 99" 127.0.0.1 >/dev/null 2>&1 || rc=$?
((rc == 64)) || fail "an unknown preset returns $rc, not 64"
rc=0
"$udpcmd" --timeout 0 --port 9 --preset "PC-01" 127.0.0.1 >/dev/null 2>&1 || rc=$?
((rc == 64)) || fail "a label entry of the built-in list returns $rc, not 64"

# What the user has typed of a name, also after an opening quote or with an escaped blank.
for typed in 'Modul.K' '"Modul.K' "'Modul.Klima" 'Modul.Klima\ 0'; do
  complete_line udpcmd --preset "$typed"
  [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == "Modul.Klima 02" ]] ||
    fail "--preset $typed completes to: ${COMPREPLY[*]}"
done

# From the targets file: every entry, in its order, also one without keys and names with a
# quote, a backslash or a *; a name with a control character cannot be typed and is left out.
mkdir -p "$XDG_CONFIG_HOME/udpconsole"
printf '%s\n' '[Pumpe "Nord" *]' 'Ziel=192.168.178.40' 'Port=8091' '[Leer]' \
  '[C:\Keller\Klima 02]' 'Modul=901' $'[Glocke \a]' 'Ziel=127.0.0.1' \
  > "$XDG_CONFIG_HOME/udpconsole/targets.conf"
cd "$config" && touch "Pumpe anything"  # a name's * must not become a file name
complete_line udpcmd --preset ""
offered_is 'Pumpe "Nord" *|Leer|C:\Keller\Klima 02|'
takes_each "${COMPREPLY[@]}"
# Typed with the shell's quotes and backslashes, also inside a quote not yet closed.
for typed in 'C:\\K' '"C:\\K' "'C:\\K" '"C:\K'; do
  complete_line udpcmd --preset "$typed"
  offered_is 'C:\Keller\Klima 02|'
done
for typed in 'Pumpe\ \"N' '"Pumpe \"N' "'Pumpe \"N" 'Pu"mpe "\"'; do
  complete_line udpcmd --preset "$typed"
  offered_is 'Pumpe "Nord" *|'
done

# A --targets file on the line replaces it, also as --targets=FILE.
printf '%s\n' '[Anderes Modul]' 'Ziel=127.0.0.1' > "$config/other.conf"
options=(--targets "$config/other.conf")
complete_line udpcmd --targets "$config/other.conf" --preset ""
offered_is "Anderes Modul|"
takes_each "${COMPREPLY[@]}"
complete_line udpcmd "--targets=$config/other.conf" --preset A
offered_is "Anderes Modul|"
complete_line udpcmd --targets = "$config/other.conf" --preset A  # = breaks words in bash
offered_is "Anderes Modul|"

# A file with a fault is not used: nothing is offered, as udpcmd takes nothing from it.
printf '%s\n' '[Modul]' 'Zeil=1' > "$config/bad.conf"
complete_line udpcmd --targets "$config/bad.conf" --preset ""
offered_is ""
echo "completion checked"
