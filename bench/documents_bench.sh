#!/usr/bin/env bash
# Times `kevo decode -o` (KEVO pages into one PDF or multi-page G4 TIFF) beside the decode alone
# and beside the tools that make a PDF of pages already coded (tiff2pdf and img2pdf of the G4
# TIFF) or of decoded pages (img2pdf of PBM files): the median of a few runs each, one run after
# the other on a quiet machine.
#   bench/documents_bench.sh KEVO [CORPUS] [PAGES] [RUNS]
# KEVO is the built tool; the pages cycle through CORPUS/kevo/*.kevo (default 200 pages, 3 runs).
set -euo pipefail
kevo="$(realpath "$1")"
corpus="${2:-$(dirname "$0")/../../shared/corpus}"
pages="${3:-200}"
runs="${4:-3}"
for program in tiff2pdf img2pdf /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "documents_bench: $program is not installed" >&2; exit 77; }
done
shopt -s nullglob
sources=("$corpus"/kevo/*.kevo)
[ ${#sources[@]} -gt 0 ] || { echo "documents_bench: no pages in $corpus/kevo" >&2; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for ((i = 0; i < pages; i++)); do
  ln -s "$(realpath "${sources[$((i % ${#sources[@]}))]}")" "$work/in/$(printf 'p%05d.kevo' "$i")"
done
cd "$work"
"$kevo" decode -q -j 1 --no-sync -o g4.tif in/*.kevo
"$kevo" decode -q -j 1 --no-sync -d pbm in/*.kevo

# median NAME COMMAND...: the median wall time of $runs runs, in seconds.
median() {
  local name="$1" times=()
  shift
  for ((r = 0; r < runs; r++)); do
    rm -rf out && mkdir out
    /usr/bin/time -f %e -o seconds.txt "$@" >out/output.txt 2>&1
    times+=("$(cat seconds.txt)")
  done
  printf '%-44s %6s s\n' "$name" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}
echo "$pages pages, median of $runs runs"
median "kevo decode -j 1 -o out.pdf" "$kevo" decode -q -j 1 --no-sync -o out/out.pdf in/*.kevo
median "kevo decode -j 1 -o out.tif" "$kevo" decode -q -j 1 --no-sync -o out/out.tif in/*.kevo
median "kevo decode -j 1 -d (PBM: the decode alone)" "$kevo" decode -q -j 1 --no-sync -d out in/*.kevo
median "kevo decode -o out.pdf (all cores)" "$kevo" decode -q --no-sync -o out/out.pdf in/*.kevo
median "tiff2pdf of the G4 TIFF (no coding)" tiff2pdf -o out/t.pdf g4.tif
median "img2pdf of the G4 TIFF (no coding)" img2pdf -o out/i.pdf g4.tif
median "img2pdf of the PBM pages (G4 coding)" img2pdf -o out/p.pdf pbm/*.pbm
