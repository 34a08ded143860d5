# The bash completion of udpmodule against the program itself: it offers every option that
# `udpmodule --help` lists, files after --rules (also as --rules=FILE), loopback after --listen,
# and nothing where a text or a number is wanted.
#
#   bash completion.sh COMPLETION-FILE UDPMODULE
set -euo pipefail
source "$1"
udpmodule=$(realpath "$2")

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch heatpump.rules "two words.rules"

fail() { echo "FAIL: $*" >&2; exit 1; }
# compopt fails outside a real completion; the function runs as bash runs it, without -e.
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); set +e; _udpmodule; set -e; }
offered_is() {  # in sorted order: files come in the folder's
  local want=$1 got= word
  for word in "${COMPREPLY[@]}"; do got+="$word"$'\n'; done
  got=$(printf '%s' "$got" | LC_ALL=C sort | tr '\n' '|')
  [[ $got == "$want" ]] || fail "${COMP_WORDS[*]:1} completes to: $got, not $want"
}

complete_line udpmodule ""
offered=" ${COMPREPLY[*]} "
count=0
while read -r option; do
  [[ $offered == *" $option "* ]] || fail "--help lists $option; the completion offers:$offered"
  count=$((count + 1))
done < <("$udpmodule" --help | grep -E '^  --' | grep -oE -- '--[a-z][a-z-]*')
((count == 7)) || fail "--help lists $count options, not 7"

complete_line udpmodule --js
offered_is "--json|"
complete_line udpmodule --json --ru
offered_is "--rules|"
complete_line udpmodule --rules ""
offered_is "heatpump.rules|two words.rules|"
complete_line udpmodule --rules h
offered_is "heatpump.rules|"
complete_line udpmodule --rules = t  # --rules=t, as bash breaks it
offered_is "two words.rules|"
complete_line udpmodule --rules =
offered_is "heatpump.rules|two words.rules|"
complete_line udpmodule --listen ""
offered_is "127.0.0.1:|"
complete_line udpmodule --listen 0.
offered_is ""
complete_line udpmodule --seed ""
offered_is ""
complete_line udpmodule --answer ""
offered_is ""
echo "completion checked"
