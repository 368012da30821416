#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what a C program gets there: kevo.h,
# a libkevoapi.so that exports the kevo* functions only and needs no other kevo library, and
# find_package(kevo) and pkg-config (kevoapi) that build against it. install_test.sh BUILD_DIR
. "$(dirname "$0")/../support/install_opening.sh"
test -f "$prefix/include/kevo/kevo.h"
library="$(find "$prefix" -name 'libkevoapi.so.*.*' | head -n 1)"
test -n "$library"
libdir="$(dirname "$library")"

foreign="$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^kevo' || true)"
if [ -n "$foreign" ]; then echo "libkevoapi.so exports more than kevo*: $foreign"; exit 1; fi
if readelf -d "$library" | grep -q 'NEEDED.*libkevo'; then echo "libkevoapi.so needs another kevo library"; exit 1; fi

expected="3 x 2 at 300 dpi, 2 rows; not a KEVO file"
cmake -S "$here/install_consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
test "$("$work/consumer/round_trip")" = "$expected"

cc -std=c99 -Wall -Werror -o "$work/round-trip-pc" "$here/install_consumer/round_trip.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kevoapi) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=libdir kevoapi)" # as docs/hosts.md says
test "$("$work/round-trip-pc")" = "$expected"
echo "C API install ok: $(basename "$library"), kevo.h, find_package and pkg-config"
