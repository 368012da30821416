#!/bin/sh
# Makes the npm package kevo-codec: the WebAssembly build, then `npm pack` of its folder, into
# build/packages/kevo-codec-VERSION.tgz (VERSION: the project's). Prints the tarball's path.
#   web/package.sh [BUILD_JOBS]
set -eu
cd "$(dirname "$0")/.."
cmake --preset wasm >/dev/null
# The viewer too, which the packages' fresh-system check runs its browser tests on.
cmake --build --preset wasm -j "${1:-4}" --target kevo_codec_package kevo_viewer >/dev/null
mkdir -p build/packages
name=$(npm pack --silent --pack-destination build/packages ./build/wasm/codec | tail -n 1)
echo "build/packages/$name"
