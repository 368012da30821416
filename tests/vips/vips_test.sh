#!/usr/bin/env bash
# The libvips module in the real vips tools, found through VIPSHOME as an installed module is:
#   vips_test.sh MODULE KEVO CORPUS_DIR CASE      (exit 77: skipped)
# CASE: formats (the loaders listed, the header), corpus (every page pixel-equal to kevo
# decode, a bottom-up page upright, two colours that are not grey), binding (kevoload_buffer
# through GObject introspection), thumbnail (vipsthumbnail,
# a source read from a pipe, dzsave), hostile (refused, damaged and truncated pages, the kept
# fuzz inputs), memory (the largest page claimed by 46 bytes) and memcheck (the hostile pages
# and the kept fuzz inputs of up to a million pixels under valgrind: no invalid access, nothing
# definitely lost).
set -euo pipefail
module="$1"
kevo_tool="$2"
corpus="$3"
case="$4"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../documents/common.sh
source "$source_dir/tests/documents/common.sh"
need vips vipsheader vipsthumbnail pkg-config pbmmake pamflip pamtopnm pamdepth pngtopam
export PATH="$(dirname "$kevo_tool"):$PATH"

# vips looks for modules in VIPSHOME/<the last part of its libdir>/vips-modules-MAJOR.MINOR.
series="$(pkg-config --modversion vips | cut -d. -f1,2)"
libdir="$(basename "$(pkg-config --variable=libdir vips)")"
export VIPSHOME="$work/vipshome"
mkdir -p "$VIPSHOME/$libdir/vips-modules-$series"
ln -s "$module" "$VIPSHOME/$libdir/vips-modules-$series/vips-kevo.so"

# vips writes a page as grey (0 and 255): compared with a PBM made grey by netpbm. (vips's own
# PBM writer loses pixels of rows whose width is not a multiple of 8.)
same_grey() { # VIPS_OUTPUT.pgm REFERENCE.pbm
  cmp -s <(pamtopnm <"$1") <(pamdepth 255 "$2" 2>/dev/null | pamtopnm) || fail "$1 does not have the pixels of $2"
}

# The corpus pages, for the cases that need them (checked here, in the script's own shell: a skip
# inside a command substitution would end only the substitution).
need_corpus() { [ -d "$corpus/kevo" ] || skip "no corpus in $corpus"; }
corpus_pages() { find "$corpus/kevo" -name '*.kevo' | sort; }

kept_fuzz_inputs "$source_dir"

case "$case" in
formats)
  vips -l foreign >foreign.txt
  for loader in kevoload kevoload_buffer kevoload_source; do
    grep -q "($loader)" foreign.txt || { grep -i kevo foreign.txt; fail "vips -l foreign has no $loader"; }
  done
  make_page 331 200 200 100 page
  vipsheader -a page.kevo >header.txt
  grep -q '^width: 331$' header.txt && grep -q '^height: 200$' header.txt || { cat header.txt; fail "the size"; }
  grep -q '^vips-loader: kevoload$' header.txt || { cat header.txt; fail "not read by kevoload"; }
  # 200 and 100 dots per inch in pixels per millimetre.
  grep -q '^xres: 7.87' header.txt && grep -q '^yres: 3.93' header.txt || { cat header.txt; fail "the resolution"; }
  # By content, whatever the name.
  cp page.kevo unnamed.bin
  [ "$(vipsheader -f vips-loader unnamed.bin)" = kevoload ] || fail "a page without its suffix is not known"
  ;;
corpus)
  need_corpus
  pages=0
  while read -r page; do
    name="$(basename "$page" .kevo)"
    kevo decode "$page" "$name.pbm"
    vips copy "$page" "$name-vips.pgm"
    same_grey "$name-vips.pgm" "$name.pbm"
    pages=$((pages + 1))
  done < <(corpus_pages)
  # A page stored bottom-up comes upright.
  make_page 97 61 300 300 upright
  pamflip -tb upright.pbm >stored.pbm
  kevo encode -q --orientation=2 stored.pbm bottom-up.kevo
  vips copy bottom-up.kevo bottom-up.pgm
  same_grey bottom-up.pgm upright.pbm
  # Two colours that are not grey give sRGB, each pixel its colour: the palette of the header
  # (bytes 20 to 27) made red and blue.
  printf 'P1\n3 1\n1 0 1\n' | kevo encode -q - plain.kevo
  { head -c 20 plain.kevo; printf '\310\012\012\000\024\036\334\000'; tail -c +29 plain.kevo; } >colours.kevo
  [ "$(vipsheader -f bands colours.kevo)" = 3 ] || fail "a page of two colours is not sRGB"
  vips copy colours.kevo colours.ppm
  [ "$(pamtopnm -plain <colours.ppm | tail -n +4 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')" = \
    "20 30 220 200 10 10 20 30 220" ] || { pamtopnm -plain <colours.ppm; fail "the colours"; }
  echo "corpus: $pages pages pixel-equal to kevo decode"
  ;;
binding)
  need_corpus
  # libvips through GObject introspection, as the language bindings call it: kevoload_buffer
  # of a page in memory gives the pixels of kevo decode.
  /usr/bin/python3 -c 'import gi; gi.require_version("Vips", "8.0")' 2>/dev/null ||
    skip "python3-gi or gir1.2-vips-8.0 is not installed"
  page="$(corpus_pages | head -n 1)"
  kevo decode "$page" reference.pbm
  /usr/bin/python3 - "$page" reference.pbm <<'EOF' || fail "kevoload_buffer"
import sys
import gi
gi.require_version("Vips", "8.0")
from gi.repository import GObject, Vips
from PIL import Image

Vips.init("vips_test")
data = open(sys.argv[1], "rb").read()
load = Vips.Operation.new("kevoload_buffer")
GObject.Object.set_property(load, "buffer", Vips.Blob.new(None, data))
image = GObject.Object.get_property(Vips.cache_operation_build(load), "out")
with Image.open(sys.argv[2]) as reference:
    assert (image.get_width(), image.get_height()) == reference.size
    assert image.write_to_memory() == reference.convert("L").tobytes(), "pixels"
EOF
  ;;
thumbnail)
  need_corpus
  page="$(corpus_pages | head -n 1)"
  kevo thumbnail --size 128 "$page" kevo-thumbnail.png
  vipsthumbnail "$page" -s 128 -o "$work/thumbnail.png"
  [ "$(vipsheader -f width thumbnail.png)x$(vipsheader -f height thumbnail.png)" = \
    "$(vipsheader -f width kevo-thumbnail.png)x$(vipsheader -f height kevo-thumbnail.png)" ] ||
    fail "vipsthumbnail's size differs from kevo thumbnail's"
  # A source that cannot be mapped: the page through a pipe.
  cat "$page" | vips thumbnail_source '[descriptor=0]' piped.png 128
  [ "$(vipsheader -f height piped.png)" = 128 ] || fail "the page from a pipe"
  # Tiles for the web.
  vips dzsave "$page" tiles
  [ -f tiles.dzi ] && [ -n "$(find tiles_files -name '*.jpeg' | head -n 1)" ] || fail "dzsave made no tiles"
  ;;
hostile)
  make_page 64 48 300 300 page
  # Wider than any page may be (30000): refused at the header, before an output is made.
  { head -c 10 page.kevo; printf '\x30\x75'; tail -c +13 page.kevo; } >wide.kevo
  if vips copy wide.kevo wide.png 2>wide.txt; then fail "a page 30000 wide was read"; fi
  grep -q kevoload wide.txt || { cat wide.txt; fail "no kevoload error for the wide page"; }
  [ ! -e wide.png ] || fail "the refused page left wide.png"
  # A header cut short, and bytes that are no image, though named .kevo.
  head -c 12 page.kevo >short.kevo
  printf 'no image at all\n' >fake.kevo
  for bad in short fake; do
    if vips copy $bad.kevo $bad.png 2>/dev/null; then fail "$bad.kevo was read"; fi
    [ ! -e $bad.png ] || fail "$bad.png left behind"
  done
  # Damaged data behind a good header: an error, whatever rows came before.
  { head -c 30 page.kevo; head -c 400 /dev/zero | tr '\0' '\377'; } >damaged.kevo
  if vips avg damaged.kevo 2>damaged.txt; then fail "a damaged page was read"; fi
  grep -q damaged damaged.txt || { cat damaged.txt; fail "the damage was not said"; }
  # Cut short: the exact rows and colour 0 below with a warning, or an error on request (on a
  # corpus page where there is one).
  page=page.kevo
  [ -d "$corpus/kevo" ] && page="$(corpus_pages | head -n 1)"
  head -c $(($(stat -c %s "$page") / 2)) "$page" >cut.kevo
  vips copy cut.kevo cut.pgm 2>cut.txt
  grep -q truncated cut.txt || { cat cut.txt; fail "no warning for a truncated page"; }
  kevo decode --salvage cut.kevo salvaged.pbm 2>/dev/null || true
  same_grey cut.pgm salvaged.pbm
  if vips avg 'cut.kevo[fail_on=truncated]' 2>/dev/null; then fail "fail_on=truncated read a truncated page"; fi
  # The fuzzers' kept inputs: an image or an error, never a crash.
  for input in "${fuzz_inputs[@]}"; do
    status=0
    timeout 60 vips avg "$input" >/dev/null 2>&1 || status=$?
    [ "$status" -le 1 ] || fail "vips avg $(basename "$input") ended with status $status"
  done
  ;;
memcheck)
  need valgrind
  make_page 64 48 300 300 page
  pamflip -tb page.pbm | kevo encode -q --orientation=2 - bottom-up.kevo
  { head -c 30 page.kevo; head -c 400 /dev/zero | tr '\0' '\377'; } >damaged.kevo
  head -c 40 page.kevo >cut.kevo
  # Pages of up to a million pixels: valgrind runs some fifty times slower than the machine,
  # and the hostile case runs the larger ones.
  small=()
  for input in "${fuzz_inputs[@]}"; do
    width="$(vipsheader -f width "$input" 2>/dev/null || true)"
    height="$(vipsheader -f height "$input" 2>/dev/null || true)"
    if [ -z "$height" ] || [ $((width * height)) -le 1048576 ]; then small+=("$input"); fi
  done
  for input in page.kevo bottom-up.kevo damaged.kevo cut.kevo "${small[@]}"; do
    status=0
    timeout 300 valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      vips avg "$input" >valgrind.txt 2>&1 || status=$?
    [ "$status" -le 1 ] || { cat valgrind.txt; fail "vips avg $(basename "$input") under valgrind: status $status"; }
  done
  echo "valgrind: $((4 + ${#small[@]})) pages, no errors"
  ;;
memory)
  need /usr/bin/time
  # The largest page, blank, is 46 bytes; stored bottom-up too (flags 0x41).
  pbmmake -white 29999 65535 | kevo encode -q - top-down.kevo
  [ "$(stat -c %s top-down.kevo)" -le 46 ] || fail "the blank page takes $(stat -c %s top-down.kevo) bytes"
  { head -c 4 top-down.kevo; printf '\x41'; tail -c +6 top-down.kevo; } >bottom-up.kevo
  make_page 64 48 300 300 small
  peak() { /usr/bin/time -f %M -o peak.txt "$@" >/dev/null && cat peak.txt; }
  base="$(peak vips avg small.kevo)"
  for page in top-down bottom-up; do
    used="$(peak vips avg "$page.kevo")"
    echo "$page: vips avg peaks at $used KiB, a page of 64 x 48 at $base KiB"
    [ $((used - base)) -lt 51200 ] || fail "$page costs $(((used - base) / 1024)) MiB"
  done
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
