#!/usr/bin/env bash
# run.sh <fuzz build dir> <seconds per target>: cuts the seed corpora from the real pages, then
# runs every fuzz target for a bounded time, from those seeds and the kept inputs of
# fuzz/regression/<target>/ (for the loaders' targets, those of api_decode/), which ctest also
# runs without libFuzzer. A crash, leak, hang or broken check fails the run and prints the
# reproducer's bytes, so that the log alone is enough to rebuild it:
#   xxd -r <dump> crash && <build>/fuzz/kevo_fuzz_<target> crash
set -euo pipefail
build=${1:?fuzz build dir}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/fuzz"

cmake --build "$build" --target kevo_fuzz_seed_corpora >/dev/null
status=0
targets=(probe load round_trip g4 api_decode image_reader)
# The desktop loaders' targets, where their clients' development files were found.
for loader in pixbuf_loader qt_handler; do [ -x "$bin/kevo_fuzz_$loader" ] && targets+=("$loader"); done
# One target's run, its outcome in $bin/<target>.result (its log beside it).
fuzz_one() {
  local target=$1 seeds="$bin/seeds/$1" kept="$here/regression/$1"
  case "$target" in # the C API and the loaders decode the same files
    api_decode) seeds="$bin/seeds/load" ;;
    image_reader) seeds="$here/regression/image_reader" ;; # pictures, not pages
    pixbuf_loader | qt_handler) seeds="$bin/seeds/load" kept="$here/regression/api_decode" ;;
  esac
  local work="$bin/work/$target" artifacts="$bin/artifacts/$target" log="$bin/$target.log"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  local dict=()
  [ "$target" != round_trip ] && [ "$target" != image_reader ] && [ "$target" != g4 ] && dict=(-dict="$here/kevo.dict")
  if "$bin/kevo_fuzz_$target" "${dict[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$seeds" "$kept" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${runs:-?} executions in ${seconds}s, no failure ($(ls "$work" | wc -l) inputs in the corpus)" \
      >"$bin/$target.result"
  else
    {
      echo "fuzz $target: FAILED"
      tail -n 60 "$log"
      for crash in "$artifacts"/*; do
        [ -f "$crash" ] || continue
        echo "--- reproducer $(basename "$crash") ($(stat -c %s "$crash") bytes):"
        xxd "$crash" | head -n 256
      done
    } >"$bin/$target.result"
    return 1
  fi
}
# The targets run side by side, as many at a time as there are jobs (KEVO_JOBS, else every
# processor), each for its own time; the outcomes are printed in the targets' order.
jobs=${KEVO_JOBS:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$bin/$target.result"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait || true
for target in "${targets[@]}"; do
  if [ -f "$bin/$target.result" ]; then cat "$bin/$target.result"; else echo "fuzz $target: FAILED (no outcome)"; fi
  grep -q "^fuzz $target: FAILED" "$bin/$target.result" 2>/dev/null && status=1
  [ -f "$bin/$target.result" ] || status=1
done
exit "$status"
