#!/bin/sh
# Times kevo's save and load of the corpus pages in the Linux build and in the 32-bit Windows
# build (under wine), the two at the same time on two cores of their own, so that both see the
# same load on the machine; five rounds, then the medians of the Windows build's time over the
# Linux build's, for save and for load. Builds both with the release and win32 presets first.
# Any flags go to both kevo_page_timer runs (e.g. --min-ms=100). KEVO_CORES=A,B picks the cores
# (default: the last two), KEVO_ROUNDS the number of rounds (default 5).
set -eu
cd "$(dirname "$0")/.."
jobs=${KEVO_JOBS:-8}
rounds=${KEVO_ROUNDS:-5}
last=$(($(nproc) - 1))
cores=${KEVO_CORES:-$((last > 0 ? last - 1 : 0)),$last}
linux_core=${cores%,*}
wine_core=${cores#*,}

export WINEPREFIX="$PWD/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p build
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

cmake --preset release -DKEVO_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs" --target kevo_page_timer >/dev/null
cmake --preset win32 -DKEVO_BUILD_BENCH=ON >/dev/null
cmake --build build/win32 -j "$jobs" --target kevo_page_timer >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Start the wine server beforehand, so that its start-up does not fall into the first round.
taskset -c "$wine_core" wine cmd /c exit >/dev/null 2>&1 || true

round=1
while [ "$round" -le "$rounds" ]; do
  taskset -c "$linux_core" build/release/bench/kevo_page_timer "$@" >"$out/linux.$round" &
  linux=$!
  taskset -c "$wine_core" wine build/win32/bin/kevo_page_timer.exe "$@" | tr -d '\r' >"$out/win32.$round"
  wait "$linux"
  if [ "$round" -eq 1 ]; then
    echo "== Linux (x86-64), core $linux_core, round 1"
    cat "$out/linux.1"
    echo "== 32-bit Windows (i686, under wine), core $wine_core, round 1"
    cat "$out/win32.1"
  fi
  awk -v round="$round" '$1 == "total" { save[FILENAME] = $2; load[FILENAME] = $3 }
       END {
         l = ARGV[1]; w = ARGV[2]
         printf "round %d: Linux %.1f / %.1f ms, Windows %.1f / %.1f ms (save / load): save %.3fx, load %.3fx\n",
                round, save[l], load[l], save[w], load[w], save[w] / save[l], load[w] / load[l]
       }' "$out/linux.$round" "$out/win32.$round" | tee -a "$out/ratios"
  round=$((round + 1))
done
wineserver -w

awk '{ gsub("x,", "", $(NF - 2)); gsub("x", "", $NF); save[NR] = $(NF - 2); load[NR] = $NF }
     function median(a, n,   i, j, t) {
       for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
       return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
     }
     END {
       printf "Windows over Linux, summed over the pages, median of %d concurrent rounds: save %.2fx, load %.2fx (target <= 1.2x)\n",
              NR, median(save, NR), median(load, NR)
     }' "$out/ratios"
