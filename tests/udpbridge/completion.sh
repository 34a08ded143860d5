# The bash completion of udpbridge against the program itself: it offers every option that
# `udpbridge --help` lists, files after --targets, --password-file and --cafile (also as
# --cafile=FILE), and nothing where a host, a name, a topic or a number is wanted.
#
#   bash completion.sh COMPLETION-FILE UDPBRIDGE
set -euo pipefail
source "$1"
udpbridge=$(realpath "$2")

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch targets.conf "ca file.pem"

fail() { echo "FAIL: $*" >&2; exit 1; }
# compopt fails outside a real completion; the function runs as bash runs it, without -e.
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); set +e; _udpbridge; set -e; }
offered_is() {
  local want=$1 got= word
  for word in "${COMPREPLY[@]}"; do got+="$word"$'\n'; done
  got=$(printf '%s' "$got" | LC_ALL=C sort | tr '\n' '|')
  [[ $got == "$want" ]] || fail "${COMP_WORDS[*]:1} completes to: $got, not $want"
}

complete_line udpbridge ""
offered=" ${COMPREPLY[*]} "
count=0
while read -r option; do
  [[ $offered == *" $option "* ]] || fail "--help lists $option; the completion offers:$offered"
  count=$((count + 1))
done < <("$udpbridge" --help | grep -E '^  (-h, )?--' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
((count == 13)) || fail "--help lists $count options, not 13"

complete_line udpbridge --js
offered_is "--json|"
complete_line udpbridge --targets ""
offered_is "ca file.pem|targets.conf|"
complete_line udpbridge --json --password-file t
offered_is "targets.conf|"
complete_line udpbridge --cafile = c  # --cafile=c, as bash breaks it
offered_is "ca file.pem|"
complete_line udpbridge --broker ""
offered_is ""
complete_line udpbridge --node-id ""
offered_is ""
echo "completion checked"
