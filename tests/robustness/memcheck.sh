#!/usr/bin/env bash
# memcheck.sh <build dir> [cmake options]: builds the whole test suite (optimised, with debug
# information) and runs every test under valgrind memcheck, the programs that the tests start
# (the kevo tool) included; system programs run natively. Any memory error or leak makes
# valgrind exit with 97, which fails the test; the logs of every process with errors are
# printed. KEVO_JOBS (default: every processor) is the number of build and test jobs.
set -euo pipefail
build=${1:?build dir}
shift
jobs=${KEVO_JOBS:-$(nproc)} # parallel build and test jobs, as in scripts/test
logs="$PWD/$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"
valgrind=(
  "$(command -v valgrind)" --error-exitcode=97 --leak-check=full
  --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
  "--suppressions=$(cd "$(dirname "$0")" && pwd)/valgrind.supp" # the system libraries' own
  --trace-children=yes "--trace-children-skip=/usr/*,/bin/*" "--log-file=$logs/%p.log"
)
emulator=$(IFS=';'; echo "${valgrind[*]}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$emulator" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" -j "$jobs" --timeout 900 --output-on-failure || status=1
# A process that exec'd a system program left a log without a summary; the others have one.
dirty=$(grep -l 'ERROR SUMMARY: [1-9]' "$logs"/*.log || true)
if [ -n "$dirty" ]; then
  status=1
  for log in $dirty; do
    echo "--- $log"
    cat "$log"
  done
fi
echo "memcheck: $(grep -l 'ERROR SUMMARY' "$logs"/*.log | wc -l) processes checked, $(echo -n "$dirty" | grep -c . || true) with errors"
exit "$status"
