#!/usr/bin/env bash
# Builds the Python package kevo as a source distribution and a wheel made from it, with
# Debian's python3 and nothing from a package index:
#
#   python/package.sh OUTDIR [--check]
#
# OUTDIR gets kevo-VERSION.tar.gz (it carries the library's sources, so it builds anywhere)
# and kevo-VERSION-TAG.whl (built by pip from that archive, unpacked away from this checkout).
# With --check, each is then installed into a fresh venv (--system-site-packages, for
# Debian's numpy and Pillow) in a temporary folder and the package's tests run against it.
# Needs what scripts/setup --all installs (python3-venv, python3-pip, python3-wheel, cmake, g++).
set -euo pipefail

usage() { echo "usage: python/package.sh OUTDIR [--check]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
check=
[[ $# -eq 2 ]] && { [[ $2 == --check ]] || usage; check=1; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3
mkdir -p "$1"
out="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The source distribution; its metadata is made in the temporary folder, not in the checkout.
(cd "$here" && "$python" setup.py --quiet egg_info --egg-base "$work" sdist --dist-dir "$work/dist")
sdist=("$work"/dist/kevo-*.tar.gz)
[[ ${#sdist[@]} -eq 1 && -f ${sdist[0]} ]] || { echo "package.sh: no source distribution made" >&2; exit 1; }
# The wheel, from the source distribution only: pip unpacks it into a folder of its own.
(cd "$work" && "$python" -m pip wheel --quiet --no-build-isolation --no-index --no-deps -w "$work/dist" "${sdist[0]}")
wheel=("$work"/dist/kevo-*.whl)
[[ ${#wheel[@]} -eq 1 && -f ${wheel[0]} ]] || { echo "package.sh: no wheel made" >&2; exit 1; }
cp "${sdist[0]}" "${wheel[0]}" "$out/"
echo "package.sh: $out/$(basename "${sdist[0]}") $out/$(basename "${wheel[0]}")"

[[ -n $check ]] || exit 0
for package in "${sdist[0]}" "${wheel[0]}"; do
  venv="$work/venv-$(basename "$package")"
  "$python" -m venv --system-site-packages "$venv"
  (cd "$work" && "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index "$package")
  # The installed package, not the checkout's sources, is what the tests import.
  (cd "$work" && "$venv/bin/python" -c "
import sys, kevo, kevo.pillow
if not kevo.__file__.startswith(sys.argv[1]):
    sys.exit(f'package.sh: kevo imported from {kevo.__file__}, not from the venv')
" "$venv")
  (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests")
  echo "package.sh: $(basename "$package") installs and passes its tests"
done
