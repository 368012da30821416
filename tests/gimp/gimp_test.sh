#!/usr/bin/env bash
# The GIMP plug-in in GIMP 2.10's batch mode, with a user folder of the test's own:
#   gimp_test.sh PLUG_IN KEVO CORPUS_DIR CASE      (exit 77: skipped)
# CASE: pages (corpus pages and made ones opened by gimp-file-load, by name and by content,
# exported as PNG and checked: indexed, the two colours, the resolution, the pixels, a
# bottom-up page upright), hostile (refused, damaged and truncated pages, the kept fuzz
# inputs: an error or the exact rows, never a crash) and memory (the largest page claimed by
# 46 bytes). GIMP exits with 0 even when a batch command fails, so the outputs are checked.
set -euo pipefail
plug_in="$1"
kevo_tool="$2"
corpus="$3"
case="$4"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../documents/common.sh
source "$source_dir/tests/documents/common.sh"
gimp_program="$(command -v gimp-console-2.10 || command -v gimp-console || true)"
[ -n "$gimp_program" ] || skip "gimp-console is not installed"
need pbmmake pamflip pamtopnm pamdepth pngtopam /usr/bin/python3
export PATH="$(dirname "$kevo_tool"):$PATH"
export HOME="$work/home" GIMP2_DIRECTORY="$work/gimp" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$GIMP2_DIRECTORY/plug-ins/file-kevo" "$HOME"
ln -s "$plug_in" "$GIMP2_DIRECTORY/plug-ins/file-kevo/file-kevo"

# Each input opened with gimp-file-load and exported as the PNG beside it (INPUT.png); a file
# GIMP cannot open is said on standard error and leaves no PNG.
gimp_export() { # INPUT...
  local commands=() input
  for input in "$@"; do
    commands+=(-b "(catch (gimp-message \"not loaded: $input\")
      (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$input\" \"$input\")))
             (layer (car (gimp-image-get-active-layer image))))
        (file-png-save2 RUN-NONINTERACTIVE image layer \"$input.png\" \"$input.png\" 0 9 0 0 0 1 0 0 0)
        (gimp-image-delete image)))")
  done
  timeout 600 "$gimp_program" -i -d -f --stack-trace-mode=never "${commands[@]}" -b '(gimp-quit 0)' \
    >gimp.log 2>&1 || { cat gimp.log; fail "GIMP ended with status $?"; }
  if grep -E 'AddressSanitizer|crashed|runtime error' gimp.log; then fail "the plug-in crashed"; fi
}

# An exported PNG: indexed, its palette, resolution and pixels.
check_png() { # PNG REFERENCE.pbm XDPI YDPI COLOUR0 COLOUR1 (colours as r,g,b)
  /usr/bin/python3 - "$@" <<'EOF' || fail "$1 is not the page"
import sys
from PIL import Image
png, reference, xdpi, ydpi, colour0, colour1 = sys.argv[1:]
with Image.open(png) as im, Image.open(reference) as ref:
    assert im.mode == "P", ("not indexed", im.mode)
    palette = im.getpalette()[:6]
    expected = [int(v) for v in (colour0 + "," + colour1).split(",")]
    assert palette == expected, ("palette", palette, expected)
    dpi = tuple(round(v) for v in im.info.get("dpi", (0, 0)))
    assert dpi == (int(xdpi), int(ydpi)), ("resolution", dpi)
    assert im.size == ref.size, ("size", im.size, ref.size)
    # PBM: 0 is white (colour 0 of a black-on-white page), so the indexes equal the inverse.
    ink = bytes(1 - (p != 0) for p in ref.convert("L").getdata())
    assert bytes(im.getdata()) == ink, "pixels"
EOF
}

case "$case" in
pages)
  [ -d "$corpus/kevo" ] || skip "no corpus in $corpus"
  pages=()
  for page in "$corpus"/kevo/ccitt1.kevo "$corpus"/kevo/fish24-fs.kevo; do
    cp "$page" . && kevo decode "$page" "$(basename "$page" .kevo).pbm"
    pages+=("$(basename "$page")")
  done
  make_page 331 200 200 100 page
  pamflip -tb page.pbm >stored.pbm
  kevo encode -q --xres 200 --yres 100 --orientation=2 stored.pbm bottom-up.kevo
  cp page.kevo unnamed.bin
  # The palette of the header (bytes 20 to 27) made red and blue.
  { head -c 20 page.kevo; printf '\310\012\012\000\024\036\334\000'; tail -c +29 page.kevo; } >colours.kevo
  gimp_export "${pages[@]}" page.kevo bottom-up.kevo unnamed.bin colours.kevo
  check_png ccitt1.kevo.png ccitt1.pbm 300 300 255,255,255 0,0,0
  check_png fish24-fs.kevo.png fish24-fs.pbm 300 300 255,255,255 0,0,0
  check_png page.kevo.png page.pbm 200 100 255,255,255 0,0,0
  check_png bottom-up.kevo.png page.pbm 200 100 255,255,255 0,0,0
  check_png unnamed.bin.png page.pbm 200 100 255,255,255 0,0,0
  check_png colours.kevo.png page.pbm 200 100 200,10,10 20,30,220
  ;;
hostile)
  make_page 64 48 300 300 page
  { head -c 10 page.kevo; printf '\x30\x75'; tail -c +13 page.kevo; } >wide.kevo
  head -c 12 page.kevo >short.kevo
  { head -c 30 page.kevo; head -c 400 /dev/zero | tr '\0' '\377'; } >damaged.kevo
  [ -d "$corpus/kevo" ] || skip "no corpus in $corpus"
  head -c $(($(stat -c %s "$corpus/kevo/ccitt1.kevo") / 2)) "$corpus/kevo/ccitt1.kevo" >cut.kevo
  kevo decode --salvage cut.kevo salvaged.pbm 2>/dev/null || true
  kept_fuzz_inputs "$source_dir"
  mkdir fuzz
  cp "${fuzz_inputs[@]}" fuzz/
  gimp_export wide.kevo short.kevo damaged.kevo cut.kevo fuzz/*
  for refused in wide short damaged; do
    [ ! -e $refused.kevo.png ] || fail "$refused.kevo was opened"
    grep -q "not loaded: $refused.kevo" gimp.log || { cat gimp.log; fail "no error for $refused.kevo"; }
  done
  grep -q "Could not load 'damaged.kevo': the compressed data is damaged" gimp.log ||
    { cat gimp.log; fail "the damage was not said"; }
  grep -q "'cut.kevo' is cut short" gimp.log || { cat gimp.log; fail "no warning for the truncated page"; }
  check_png cut.kevo.png salvaged.pbm 300 300 255,255,255 0,0,0
  ;;
memory)
  need /usr/bin/time
  pbmmake -white 29999 65535 | kevo encode -q - large.kevo
  [ "$(stat -c %s large.kevo)" -le 46 ] || fail "the blank page takes $(stat -c %s large.kevo) bytes"
  make_page 64 48 300 300 small
  # Loaded only: its PNG would be two thousand million pixels.
  load_only() { # INPUT
    /usr/bin/time -f %M -o peak.txt timeout 300 "$gimp_program" -i -d -f \
      -b "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$1\" \"$1\"))))
            (gimp-message (string-append \"width \" (number->string (car (gimp-image-width image))))))" \
      -b '(gimp-quit 0)' >gimp.log 2>&1
    cat peak.txt
  }
  base="$(load_only small.kevo)"
  used="$(load_only large.kevo)"
  grep -q 'width 29999' gimp.log || { cat gimp.log; fail "the largest page was not loaded"; }
  echo "GIMP with the largest page peaks at $used KiB, with a page of 64 x 48 at $base KiB"
  [ $((used - base)) -lt 51200 ] || fail "the largest page costs $(((used - base) / 1024)) MiB"
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
