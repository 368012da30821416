#!/usr/bin/env bash
# How batches scale with the cores: `kevo encode -d` and `kevo decode -d` of PAGES pages with
# -j 1 and -j N, each with the outputs synced (the default) and with --no-sync, in interleaved
# rounds (every command once a round, so that all see the same load), and per round the
# scaling: the pages per second at -j N over N times those at -j 1. Then the median of each.
#   bench/batch_bench.sh KEVO[,KEVO...] [CORPUS] [PAGES] [ROUNDS] [N]
# KEVO is the built tool (several, comma-separated, are each measured in every round, to set
# two builds side by side); the pages cycle through CORPUS/*.pbm and CORPUS/kevo/*.kevo
# (defaults: 240 pages, 5 rounds, N = 6). The outputs go below TMPDIR (its file system's syncs
# are the ones measured).
set -euo pipefail
IFS=, read -r -a tools <<<"$1"
for ((t = 0; t < ${#tools[@]}; t++)); do tools[t]="$(realpath "${tools[t]}")"; done
corpus="${2:-$(dirname "$0")/../../shared/corpus}"
pages="${3:-240}"
rounds="${4:-5}"
n="${5:-6}"
shopt -s nullglob
pbm=("$corpus"/*.pbm)
kv=("$corpus"/kevo/*.kevo)
[ ${#pbm[@]} -gt 0 ] && [ ${#kv[@]} -gt 0 ] || { echo "batch_bench: no pages in $corpus" >&2; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pbm" "$work/kevo"
for ((i = 0; i < pages; i++)); do
  ln -s "$(realpath "${pbm[$((i % ${#pbm[@]}))]}")" "$work/pbm/$(printf 'p%05d.pbm' "$i")"
  ln -s "$(realpath "${kv[$((i % ${#kv[@]}))]}")" "$work/kevo/$(printf 'p%05d.kevo' "$i")"
done
cd "$work"

# seconds COMMAND...: the wall time of one run into a fresh folder out/.
seconds() {
  rm -rf out
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

declare -A ratios=()
for ((r = 1; r <= rounds; r++)); do
 for ((t = 0; t < ${#tools[@]}; t++)); do
  kevo="${tools[t]}"
  line="round $r, tool $((t + 1)):"
  for command in encode decode; do
    if [ "$command" = encode ]; then inputs=(pbm/*.pbm); else inputs=(kevo/*.kevo); fi
    for sync in sync no-sync; do
      extra=()
      [ "$sync" = no-sync ] && extra=(--no-sync)
      one=$(seconds "$kevo" "$command" -q -j 1 "${extra[@]}" -d out "${inputs[@]}")
      many=$(seconds "$kevo" "$command" -q -j "$n" "${extra[@]}" -d out "${inputs[@]}")
      ratio=$(awk -v a="$one" -v b="$many" -v n="$n" 'BEGIN { print a / (n * b) }')
      ratios[$t $command-$sync]+="$ratio "
      line+=$(printf ' %s %s %.2f (%.2f s, %.2f s);' "$command" "$sync" "$ratio" "$one" "$many")
    done
  done
  echo "$line"
 done
done
median() { printf '%s\n' $1 | sort -g | sed -n "$(((rounds + 1) / 2))p"; }
echo "$pages pages, $rounds rounds, -j $n against -j 1 (pages/s at -j $n over $n times those at -j 1), medians:"
for ((t = 0; t < ${#tools[@]}; t++)); do
  echo " tool $((t + 1)): ${tools[t]}"
  for key in encode-sync encode-no-sync decode-sync decode-no-sync; do
    printf '  %-16s %.3f\n' "$key" "$(median "${ratios[$t $key]}")"
  done
done
