#!/bin/sh
# Times kevo's save and load of the corpus pages in the Linux build and in the 32-bit Windows
# build (under wine) in one job, one after the other, and prints the Windows build's time over
# the Linux build's. Builds both with the release and win32 presets first. Any flags go to both
# kevo_page_timer runs (e.g. --min-ms=100).
set -eu
cd "$(dirname "$0")/.."
jobs=${KEVO_JOBS:-8}

export WINEPREFIX="$PWD/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

cmake --preset release -DKEVO_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs" --target kevo_page_timer >/dev/null
cmake --preset win32 -DKEVO_BUILD_BENCH=ON >/dev/null
cmake --build build/win32 -j "$jobs" --target kevo_page_timer >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== Linux (x86-64)"
build/release/bench/kevo_page_timer "$@" | tee "$out/linux"
echo "== 32-bit Windows (i686, under wine)"
wine build/win32/bin/kevo_page_timer.exe "$@" | tr -d '\r' | tee "$out/win32"
wineserver -w

awk '$1 == "total" { save[FILENAME] = $2; load[FILENAME] = $3 }
     END {
       l = ARGV[1]; w = ARGV[2]
       printf "Windows over Linux, summed over the pages: save %.2fx, load %.2fx (target <= 1.3x)\n",
              save[w] / save[l], load[w] / load[l]
     }' "$out/linux" "$out/win32"
