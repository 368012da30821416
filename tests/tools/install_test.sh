#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what a user gets there: the tool runs,
# a program finds the library with find_package(kevo) and with pkg-config, the man page is in
# place, and the desktop's MIME type and thumbnailer work. install_test.sh BUILD_DIR
. "$(dirname "$0")/../support/install_opening.sh"
test -f "$prefix/share/man/man1/kevo.1" && test -f "$prefix/share/doc/kevo/LICENSE"
test -f "$prefix/include/kevo/filter.h" && test -f "$prefix/include/kevo/host_kernel.h"

printf 'P1\n3 2\n1 0 1\n0 1 0\n' >"$work/page.pbm"
"$prefix/bin/kevo" encode "$work/page.pbm" "$work/page.kevo"
"$prefix/bin/kevo" decode "$work/page.kevo" "$work/back.pbm"
printf 'P4\n3 2\n\240\100' | cmp - "$work/back.pbm"
# A tree with equal names, its report, and the audit against the originals.
mkdir -p "$work/tree/a" "$work/tree/b"
cp "$work/page.pbm" "$work/tree/a/scan.pbm"
printf 'P1\n2 1\n1 0\n' >"$work/tree/b/scan.pbm"
(cd "$work/tree" && "$prefix/bin/kevo" encode -q -r -d ../out --report ../report.jsonl a b &&
  "$prefix/bin/kevo" verify -q -r --against . ../out/a ../out/b)
test "$(grep -c '"status":"ok"' "$work/report.jsonl")" = 2
test -f "$work/out/a/scan.kevo" && test -f "$work/out/b/scan.kevo"

# The desktop: the MIME type by content and by name, and the thumbnailer's command as a file
# manager runs it (%i input, %o output, %s size).
test -f "$prefix/share/bash-completion/completions/kevo"
if command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1
  grep -q 'type="image/x-kevo"' "$prefix/share/mime/image/x-kevo.xml"
  grep -q ':image/x-kevo:\*\.kevo$' "$prefix/share/mime/globs2"
  grep -aq 'QBVX' "$prefix/share/mime/magic"
fi
pbmmake -black 300 200 >"$work/black.pbm"
"$prefix/bin/kevo" encode -q "$work/black.pbm" "$work/black.kevo"
exec_line="$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/kevo.thumbnailer")"
exec_line="${exec_line//%i/$work/black.kevo}"; exec_line="${exec_line//%o/$work/thumb.png}"
(export PATH="$prefix/bin:$PATH"; read -ra command <<<"${exec_line//%s/64}"; "${command[@]}")
test "$(pngtopnm "$work/thumb.png" | head -c 15 | tr '\n' ' ')" = "P5 64 43 255 "

cmake -S "$here/install_consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
test "$("$work/consumer/probe" "$work/page.kevo")" = "3 x 2 KEVO Proprietary"

libdir="$(dirname "$(find "$prefix" -name kevo.pc)")/.."
c++ -o "$work/probe-pc" "$here/install_consumer/probe.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kevo) -Wl,-rpath,"$libdir"
test "$("$work/probe-pc" "$work/page.kevo")" = "3 x 2 KEVO Proprietary"
echo "install ok: $(ls "$prefix/bin") + $(ls "$libdir" | grep -c '^libkevo') library files"
