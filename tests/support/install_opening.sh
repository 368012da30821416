# What both install tests start with (sourced): strict mode, the build folder given as $1, a
# temporary folder removed on exit, and `cmake --install` of the build into a fresh prefix in
# it. Sets build, here (the sourcing script's folder), work and prefix.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
