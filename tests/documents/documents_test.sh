#!/usr/bin/env bash
# Documents from the installed kevo, read back with independent tools: qpdf and poppler for the
# PDF, libtiff's tools for the multi-page TIFF, tesseract for the OCR pipe.
#   documents_test.sh PREFIX CORPUS CASE [WRAPPER...]     (exit 77: skipped)
# WRAPPER is the command that kevo runs under, e.g. the test emulator of a memcheck build.
set -euo pipefail
prefix="$1"
corpus="${KEVO_CORPUS_DIR:-$2}" # the environment's corpus setting, as every suite's
case_name="$3"
wrapper=("${@:4}")
here="$(cd "$(dirname "$0")" && pwd)"
kevo() { "${wrapper[@]}" "$prefix/bin/kevo" "$@"; }
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

make_mixed_pages() {
  make_page 2480 3508 300 300 a4
  make_page 1728 1143 204 98 fax
  make_page 203 131 72 144 odd
  mixed=(a4.kevo fax.kevo odd.kevo)
  # width height xdpi ydpi per page, in order
  mixed_shapes=("2480 3508 300 300" "1728 1143 204 98" "203 131 72 144")
}

# The first page of a PDF as poppler shows it at 300 dpi, made bi-level: rendered_pbm PDF OUT.pbm
rendered_pbm() {
  pdftoppm -r 300 -gray -aa no -aaVector no "$1" shown
  pamthreshold -simple -threshold=0.5 shown-1.pgm >"$2" 2>discard.txt
}

# The checks' arguments, "W H XDPI YDPI"... -- REFERENCE.pbm..., into the arrays $shapes and
# $references, which the caller makes local.
split_pages() {
  shapes=() references=()
  while [ "$1" != "--" ]; do shapes+=("$1"); shift; done
  shift
  references=("$@")
}

# qpdf finds no fault; pdfimages lists one CCITT image per page with the page's pixels and
# resolution and gives back its exact pixels; pdfinfo gives the page sizes in points.
# check_pdf FILE "W H XDPI YDPI"... -- REFERENCE.pbm...
check_pdf() {
  local pdf="$1" shapes references
  shift
  split_pages "$@"
  qpdf --check "$pdf" >check.txt 2>&1 || { cat check.txt; fail "qpdf --check $pdf"; }
  pdfimages -list "$pdf" | tail -n +3 >images.txt
  [ "$(wc -l <images.txt)" -eq "${#shapes[@]}" ] || { cat images.txt; fail "not one image per page"; }
  pdfinfo -f 1 -l "${#shapes[@]}" "$pdf" >info.txt
  grep -q "^Pages: *${#shapes[@]}$" info.txt || fail "page count of $pdf"
  rm -f image-*.png
  pdfimages -png "$pdf" image
  local i=0
  for shape in "${shapes[@]}"; do
    read -r width height xdpi ydpi <<<"$shape"
    read -r page _ type w h _ _ _ enc _ _ _ xppi yppi _ <<<"$(sed -n "$((i + 1))p" images.txt)"
    [ "$page $type $w $h $enc $xppi $yppi" = "$((i + 1)) image $width $height ccitt $xdpi $ydpi" ] ||
      fail "page $((i + 1)) is listed as: $(sed -n "$((i + 1))p" images.txt)"
    local size
    size=$(sed -n "s/^Page *$((i + 1)) size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p" info.txt)
    awk -v s="$size" -v w="$width" -v h="$height" -v x="$xdpi" -v y="$ydpi" 'BEGIN {
      split(s, p, " ")
      exit !(p[1] - w * 72 / x < 0.01 && w * 72 / x - p[1] < 0.01 && p[2] - h * 72 / y < 0.01 && h * 72 / y - p[2] < 0.01)
    }' || fail "page $((i + 1)) is '$size' points for $shape"
    same_pixels "$(printf 'image-%03d.png' "$i")" "${references[$i]}"
    i=$((i + 1))
  done
}

# tiffinfo shows every page as one Group 4 strip with its size and resolution; tiffsplit and
# tifftopnm give back every page exactly. check_tiff FILE "W H XDPI YDPI"... -- REFERENCE.pbm...
check_tiff() {
  local tiff="$1" shapes references
  shift
  split_pages "$@"
  tiffinfo -s "$tiff" >info.txt 2>&1
  [ "$(grep -c '^TIFF Directory' info.txt)" -eq "${#shapes[@]}" ] || { cat info.txt; fail "page count of $tiff"; }
  [ "$(grep -c 'Compression Scheme: CCITT Group 4' info.txt)" -eq "${#shapes[@]}" ] || fail "not all pages are G4"
  [ "$(grep -c '^  1 Strips:' info.txt)" -eq "${#shapes[@]}" ] || fail "not one strip per page"
  local i=0
  for shape in "${shapes[@]}"; do
    read -r width height xdpi ydpi <<<"$shape"
    awk -v n="$((i + 1))" '/^TIFF Directory/ { d++ } d == n' info.txt >page.txt
    grep -q "Image Width: $width Image Length: $height\$" page.txt || { cat page.txt; fail "size of page $((i + 1))"; }
    grep -q "Resolution: $xdpi, $ydpi pixels/inch" page.txt || { cat page.txt; fail "resolution of page $((i + 1))"; }
    i=$((i + 1))
  done
  rm -f split*.tif
  tiffsplit "$tiff" split
  i=0
  for part in split*.tif; do
    tifftopnm "$part" >part.pbm 2>discard.txt
    same_pixels part.pbm "${references[$i]}"
    i=$((i + 1))
  done
  [ "$i" -eq "${#shapes[@]}" ] || fail "tiffsplit gave $i pages"
}

case "$case_name" in
corpus)
  need qpdf pdfimages pdfinfo tiffinfo tiffsplit tifftopnm
  pages=(baseline2 ccitt1 dreyfus1 fish24-fs xvlogo)
  shapes=() kevos=() references=()
  for name in "${pages[@]}"; do
    if [ ! -f "$corpus/kevo/$name.kevo" ] || [ ! -f "$corpus/$name.pbm" ]; then
      # CI sets KEVO_REQUIRE_CORPUS=1: there a missing corpus fails instead of passing unnoticed.
      [ "${KEVO_REQUIRE_CORPUS:-}" = 1 ] && fail "corpus page $name absent (KEVO_REQUIRE_CORPUS)"
      skip "corpus page $name absent (no corpus in $corpus)"
    fi
    kevos+=("$corpus/kevo/$name.kevo")
    references+=("$corpus/$name.pbm")
    shapes+=("$(pamfile -size "$corpus/$name.pbm") 300 300")
  done
  kevo decode -o pages.pdf "${kevos[@]}"
  check_pdf pages.pdf "${shapes[@]}" -- "${references[@]}"
  grep -q "^Page *1 size: *595.2 x 841.92 pts (A4)" info.txt || fail "a 2480 x 3508 page at 300 dpi is not A4"
  kevo decode -o pages.tif "${kevos[@]}"
  check_tiff pages.tif "${shapes[@]}" -- "${references[@]}"
  ;;

mixed)
  need qpdf pdfimages pdfinfo tiffinfo tiffsplit tifftopnm
  make_mixed_pages
  references=(a4.pbm fax.pbm odd.pbm)
  kevo decode --title "Übersicht: Akte 7" -o mixed.pdf "${mixed[@]}"
  check_pdf mixed.pdf "${mixed_shapes[@]}" -- "${references[@]}"
  grep -q "^Title: *Übersicht: Akte 7$" info.txt || fail "the title is not in the document information"
  grep -q "^Page *1 size: *595.2 x 841.92 pts (A4)" info.txt || fail "a 2480 x 3508 page at 300 dpi is not A4"
  # The order given is the order of the pages; standard output takes the same document.
  kevo decode -o reordered.pdf odd.kevo a4.kevo fax.kevo
  check_pdf reordered.pdf "${mixed_shapes[2]}" "${mixed_shapes[0]}" "${mixed_shapes[1]}" -- odd.pbm a4.pbm fax.pbm
  # A -r tree gives its pages in sorted order, a --files-from list in the list's order.
  mkdir -p tree/a tree/b
  cp a4.kevo tree/a/1.kevo && cp odd.kevo tree/a/2.kevo && cp fax.kevo tree/b/1.kevo
  kevo decode -r -o tree.pdf tree
  check_pdf tree.pdf "${mixed_shapes[0]}" "${mixed_shapes[2]}" "${mixed_shapes[1]}" -- a4.pbm odd.pbm fax.pbm
  # "INPUT OUTPUT.pdf" is a document of one page, not PBM bytes under a PDF's name.
  kevo decode odd.kevo single.pdf
  check_pdf single.pdf "${mixed_shapes[2]}" -- odd.pbm
  printf '%s\0' odd.kevo fax.kevo | kevo decode -0 --files-from - -o listed.tif
  check_tiff listed.tif "${mixed_shapes[2]}" "${mixed_shapes[1]}" -- odd.pbm fax.pbm
  kevo decode --title "Übersicht: Akte 7" -f pdf -o - "${mixed[@]}" >piped.pdf
  cmp -s piped.pdf mixed.pdf || fail "the PDF on standard output differs from the file"

  # A page without a resolution is laid out at 300 dpi in a PDF and has none in a TIFF.
  cp odd.kevo nodpi.kevo
  printf '\000\000\000\000' | dd of=nodpi.kevo bs=1 seek=14 conv=notrunc status=none
  kevo info nodpi.kevo | grep -q " 0 x 0 dpi" || fail "the resolution was not cleared"
  kevo decode -o nodpi.pdf nodpi.kevo
  check_pdf nodpi.pdf "203 131 300 300" -- odd.pbm
  kevo decode -o nodpi.tif nodpi.kevo
  tiffinfo nodpi.tif >nodpi.txt 2>&1
  if grep -q Resolution nodpi.txt; then fail "a page without a resolution has one in the TIFF"; fi

  kevo decode --title "Akte 7" -o mixed.tiff "${mixed[@]}"
  check_tiff mixed.tiff "${mixed_shapes[@]}" -- "${references[@]}"
  grep -q "DocumentName: Akte 7" info.txt || fail "the title is not the TIFF's document name"
  kevo decode -f tiff -o - "${mixed[@]}" >piped.tif
  check_tiff piped.tif "${mixed_shapes[@]}" -- "${references[@]}"
  ;;

inverted)
  # A page whose palette puts black first holds the inverted bits; it must still come out with
  # black text on white in both documents.
  need pdfimages qpdf pdfinfo tiffinfo tiffsplit tifftopnm
  make_page 400 300 300 300 page
  pnminvert page.pbm >inverted.pbm
  kevo encode inverted.pbm swapped.kevo
  printf '\000\000\000\000\377\377\377\000' | dd of=swapped.kevo bs=1 seek=20 conv=notrunc status=none
  kevo info swapped.kevo | grep -q "palette 000000/FFFFFF (0 is black)" || fail "the palette was not swapped"
  kevo decode -o swapped.pdf page.kevo swapped.kevo
  check_pdf swapped.pdf "400 300 300 300" "400 300 300 300" -- page.pbm page.pbm
  kevo decode -o swapped.tif page.kevo swapped.kevo
  check_tiff swapped.tif "400 300 300 300" "400 300 300 300" -- page.pbm page.pbm
  ;;

orientation)
  # A page stored bottom-up: the TIFF says so (two readers that follow its Orientation show it
  # upright) and gives the same file back, the PDF shows it upright, and the outputs that cannot
  # say it warn.
  need qpdf pdftoppm tiffinfo tifftopnm convert pamflip pamthreshold
  make_page 400 300 300 300 page
  pamflip -tb page.pbm >stored.pbm
  kevo encode --orientation=2 stored.pbm up.kevo
  kevo decode up.kevo up.tif
  kevo decode -o doc.tif page.kevo up.kevo
  tiffinfo up.tif 2>&1 | grep -q "Orientation: row 0 bottom, col 0 lhs" || fail "up.tif does not say bottom-up"
  [ "$(tiffinfo doc.tif 2>&1 | grep -c "Orientation: row 0 bottom, col 0 lhs")" = 1 ] ||
    fail "doc.tif does not say which page is bottom-up"
  tifftopnm up.tif >shown-by-libtiff.pbm 2>discard.txt
  same_pixels shown-by-libtiff.pbm page.pbm
  for tiff in up.tif 'doc.tif[1]'; do
    convert "$tiff" -auto-orient shown-by-magick.pbm
    same_pixels shown-by-magick.pbm page.pbm
  done
  kevo encode up.tif back.kevo
  cmp -s up.kevo back.kevo || fail "the TIFF round trip changed the file"
  kevo decode -o up.pdf up.kevo
  qpdf --check up.pdf >check.txt 2>&1 || { cat check.txt; fail "qpdf --check up.pdf"; }
  rendered_pbm up.pdf shown.pbm
  same_pixels shown.pbm page.pbm
  for output in up.pbm up.png; do
    kevo decode up.kevo "$output" 2>err.txt
    grep -q "warning: the page is stored bottom-up (orientation 2)" err.txt || { cat err.txt; fail "$output: no warning"; }
  done
  ;;

palette)
  # The page's two colours: kept in the PDF, each where the page has it; warned of where the
  # output is black and white.
  need qpdf pdftoppm ppmhist pamthreshold ppmtopgm
  make_page 400 300 300 300 page
  pbmmake -black 60 40 >block.pbm
  pnmpaste block.pbm 200 150 page.pbm >blocked.pbm
  kevo encode blocked.pbm blocked.kevo
  # NAME, the palette bytes (colour 0, then colour 1: the text; R G B 0 each), the light colour
  # and the dark one as the PDF must show them, and a brightness between theirs.
  while read -r name entries light dark between; do
    cp blocked.kevo "$name.kevo"
    # shellcheck disable=SC2059
    printf "$entries" | dd of="$name.kevo" bs=1 seek=20 conv=notrunc status=none
    kevo decode -o "$name.pdf" "$name.kevo"
    qpdf --check "$name.pdf" >check.txt 2>&1 || { cat check.txt; fail "qpdf --check $name.pdf"; }
    pdftoppm -r 300 -aa no -aaVector no "$name.pdf" colours
    ppmhist -noheader colours-1.ppm | awk '{print $1 "," $2 "," $3}' >colours.txt
    grep -qx "$light" colours.txt || { head colours.txt; fail "$name: no $light in the PDF"; }
    grep -qx "$dark" colours.txt || { head colours.txt; fail "$name: no $dark in the PDF"; }
    if [ "$light" != "$dark" ]; then
      # The dark colour where the page is black: the reader smooths the edges of a page in
      # colours, so a few pixels there may be either.
      ppmtopgm colours-1.ppm | pamthreshold -simple -threshold="$between" >dark.pbm 2>discard.txt
      differing=$(pamarith -xor dark.pbm blocked.pbm | pamsumm -sum -brief)
      [ "$differing" -le 1200 ] || fail "$name: $differing of 120000 pixels are not in the page's colour"
    else
      [ "$(wc -l <colours.txt)" = 1 ] || fail "$name: a page of one colour shows another"
    fi
    kevo decode -o "$name.tif" "$name.kevo" 2>err.txt
    grep -q "warning: page 1's colours .* become white and black" err.txt || { cat err.txt; fail "$name.tif: no warning"; }
    kevo decode "$name.kevo" "$name.pbm" 2>err.txt
    grep -q "warning: the page's colours .* become black and white" err.txt || { cat err.txt; fail "$name.pbm: no warning"; }
  done <<'EOF'
red-blue \377\000\000\000\000\000\377\000 255,0,0 0,0,255 0.2
grey \300\300\300\000\100\100\100\000 192,192,192 64,64,64 0.5
black-black \000\000\000\000\000\000\000\000 0,0,0 0,0,0 0.5
EOF
  kevo decode -o plain.pdf page.kevo 2>err.txt
  kevo decode page.kevo plain.tif 2>>err.txt
  [ ! -s err.txt ] || { cat err.txt; fail "a black and white page gave a warning"; }
  ;;

sizes)
  # Every page box within 3 to 14400 units a side, in a unit that keeps the page's true size.
  need qpdf pdfinfo python3
  pbmmake -white 1 1 >one.pbm && kevo encode --xres 300 --yres 300 one.pbm one.kevo
  pbmmake -white 16 65535 >tall.pbm && kevo encode --xres 300 --yres 300 tall.pbm tall.kevo
  pbmmake -white 400 600 >coarse.pbm && kevo encode --xres 1 --yres 1 coarse.pbm coarse.kevo
  make_page 2480 3508 300 300 a4
  kevo decode -o sizes.pdf one.kevo tall.kevo coarse.kevo a4.kevo
  qpdf --check sizes.pdf >check.txt 2>&1 || { cat check.txt; fail "qpdf --check sizes.pdf"; }
  qpdf --json=1 sizes.pdf >sizes.json
  # the true sizes in points, page by page
  python3 - sizes.json "0.24 0.24" "3.84 15728.4" "28800 43200" "595.2 841.92" <<'EOF' || fail "the page boxes"
import json, sys
document = json.load(open(sys.argv[1]))
objects = document["objects"]
def resolved(item):
    return objects[item] if isinstance(item, str) and item.endswith(" R") else item
pages = [resolved(page["object"]) for page in document["pages"]]
assert len(pages) == len(sys.argv) - 2, len(pages)
for page, expected in zip(pages, sys.argv[2:]):
    box = [float(resolved(v)) for v in resolved(page["/MediaBox"])]
    unit = float(page.get("/UserUnit", 1))
    width, height = box[2] - box[0], box[3] - box[1]
    assert 3 <= width <= 14400 and 3 <= height <= 14400, (box, unit)
    true = [float(v) for v in expected.split()]
    assert abs(width * unit / true[0] - 1) < 1e-4 and abs(height * unit / true[1] - 1) < 1e-4, (box, unit, true)
EOF
  pdfinfo sizes.pdf | grep -q "^PDF version: *1.6$" || fail "a user unit without PDF 1.6"
  ;;

memory)
  # Pages are written as they are decoded: ten times the pages take hardly more memory.
  need /usr/bin/time pbmnoise
  pbmnoise -ratio=1/8 -randomseed=3 800 1000 >noise.pbm 2>discard.txt
  kevo encode noise.pbm noise.kevo
  for format in pdf tif; do
    for count in 60 600; do
      pages=()
      for _ in $(seq "$count"); do pages+=(noise.kevo); done
      # (Without the wrapper, whose own memory would be measured.)
      /usr/bin/time -f %M -o "peak-$count.txt" "$prefix/bin/kevo" decode -j 2 -o "doc.$format" "${pages[@]}"
    done
    awk -v small="$(cat peak-60.txt)" -v large="$(cat peak-600.txt)" 'BEGIN { exit !(large <= 1.3 * small) }' ||
      fail "$format: 600 pages peak at $(cat peak-600.txt) KiB, 60 at $(cat peak-60.txt) KiB"
  done
  ;;

failing)
  # One bad page fails the document: exit 1, the page named, no document and no temporary file
  # left, an earlier document of that name untouched.
  make_mixed_pages
  head -c "$(($(stat -c %s fax.kevo) / 2))" fax.kevo >truncated.kevo
  cp fax.pbm notkevo.kevo
  : >empty.kevo
  for bad in truncated.kevo notkevo.kevo missing.kevo empty.kevo; do
    for output in doc.pdf doc.tif; do
      rm -rf out && mkdir out
      status=0
      kevo decode -o "out/$output" odd.kevo "$bad" fax.kevo 2>err.txt || status=$?
      [ "$status" -eq 1 ] || fail "$bad into $output: exit $status"
      grep -q "^kevo: $bad: .*; page 2 of 3, so out/$output was not written$" err.txt || { cat err.txt; fail "$bad not named"; }
      [ -z "$(ls -A out)" ] || fail "$bad into $output left $(ls -A out)"
      echo "earlier" >"out/$output"
      kevo decode -o "out/$output" "$bad" 2>err.txt && fail "$bad alone into $output succeeded"
      [ "$(cat "out/$output")" = "earlier" ] || fail "$bad replaced an earlier $output"
      [ "$(ls -A out)" = "$output" ] || fail "$bad into an existing $output left $(ls -A out)"
    done
  done
  # A full disk (here: a cap on the size of files written) fails the document in the same way.
  for output in doc.pdf doc.tif; do
    rm -rf out && mkdir out
    status=0
    # (Without the wrapper, whose own log the cap would cut short.)
    # SIGXFSZ keeps its default action: the tool makes the cap a write error itself.
    (ulimit -f 1; "$prefix/bin/kevo" decode -o "out/$output" "${mixed[@]}") 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "a full disk gave $output with exit $status"
    grep -q "^kevo: out/$output: cannot write the" err.txt || { cat err.txt; fail "a full disk was not reported"; }
    [ -z "$(ls -A out)" ] || fail "a full disk left $(ls -A out)"
  done
  # Every bad page is named, in the order of the pages.
  kevo decode -j 2 -o doc.pdf truncated.kevo odd.kevo missing.kevo 2>err.txt && fail "two bad pages gave a PDF"
  [ "$(sed -n 's/^kevo: \([^:]*\): .*; page \([0-9]\) of 3, so doc.pdf was not written$/\1 \2/p' err.txt)" = \
    "truncated.kevo 1
missing.kevo 3" ] || { cat err.txt; fail "not every bad page is named"; }
  [ ! -e doc.pdf ] || fail "two bad pages left doc.pdf"
  # An empty page cannot be a document page.
  printf 'P4\n0 5\n' >zero.pbm
  if kevo encode zero.pbm zero.kevo 2>discard.txt; then
    kevo decode -o zero.pdf odd.kevo zero.kevo 2>err.txt && fail "an empty page went into a PDF"
    grep -q "^kevo: zero.kevo: an empty page (0 x 5)" err.txt || { cat err.txt; fail "empty page not named"; }
  fi
  # Usage mistakes: exit 2 and nothing written.
  while IFS='|' read -r arguments words; do
    status=0
    # shellcheck disable=SC2086
    kevo decode $arguments 2>err.txt || status=$?
    [ "$status" -eq 2 ] || fail "'$arguments' gave exit $status"
    grep -q -- "$words" err.txt || { cat err.txt; fail "'$arguments' did not say '$words'"; }
  done <<'EOF'
-o doc.png odd.kevo|name the document .pdf, .tif or .tiff
-o doc -f png odd.kevo|a document is pdf or tiff, not 'png'
-o doc.pdf|no input files given
-o doc.pdf -d folder odd.kevo|-o and -d do not go together
--title T odd.kevo odd.pbm|--title goes with -o DOCUMENT
-o doc.pdf - odd.kevo -|standard input ('-') can be only one page
EOF
  for document in doc.png doc doc.pdf; do [ ! -e "$document" ] || fail "a usage mistake wrote $document"; done
  ;;

ocr)
  # The one-line OCR pipe of the README: the page goes to tesseract as a TIFF on a pipe.
  need tesseract
  pbmtext -builtin fixed "Quick brown fox" | pnmenlarge 4 | pnmpad -white -left 40 -right 40 -top 40 -bottom 40 >text.pbm
  kevo encode --xres 300 --yres 300 text.pbm text.kevo
  kevo decode -f tiff text.kevo - | tesseract - - 2>tesseract.txt >text.txt
  grep -q "Quick brown fox" text.txt || { cat text.txt tesseract.txt; fail "tesseract did not read the page"; }
  ;;

ocr_layer | ocr_failures)
  # decode --ocr: the words under the page's own image, at their place.
  need qpdf pdftotext pdfimages pdftoppm tesseract python3
  if ! kevo decode --ocr eng -o probe.pdf - </dev/null 2>built.txt; then
    ! grep -q "built without text recognition" built.txt || skip "this kevo has no text recognition"
  fi
  ;;&

ocr_layer)
  # Pages rendered from a document Debian ships (zlib1g-dev, which scripts/setup installs).
  source_pdf=/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz
  [ -f "$source_pdf" ] || skip "$source_pdf is not there (documentation left out of the system)"
  zcat "$source_pdf" >crc.pdf
  pdftoppm -f 1 -l 1 -mono -r 300 crc.pdf r300 && mv r300-*.pbm p300.pbm
  pdftoppm -f 2 -l 2 -mono -r 200 crc.pdf r200 && mv r200-*.pbm p200.pbm
  pnminvert p200.pbm >inverted.pbm
  pamflip -tb p300.pbm >stored.pbm # stored bottom-up, the reader sees p300
  kevo encode -q --default-dpi 300 p300.pbm p300.kevo
  kevo encode -q --default-dpi 200 p200.pbm p200.kevo
  kevo encode -q --default-dpi 200 inverted.pbm inverted.kevo
  kevo encode -q --default-dpi 300 --orientation 2 stored.pbm upside.kevo
  pages=(p300.kevo p200.kevo inverted.kevo upside.kevo)
  # What each page shows, as tesseract reads it (the inverted page as the words it shows).
  references=(p300 p200 p200 p300)
  kevo decode -q -o plain.pdf "${pages[@]}"
  kevo decode -q --ocr eng -j 2 --text alto -o ocr.pdf "${pages[@]}"
  kevo decode -q --ocr eng -j 2 --text hocr -o again.pdf "${pages[@]}"
  qpdf --check ocr.pdf >check.txt 2>&1 || { cat check.txt; fail "qpdf --check ocr.pdf"; }
  cmp -s ocr.pdf again.pdf || fail "the same pages recognised twice gave two PDFs"
  # The image streams are those of the PDF without --ocr, byte for byte.
  pdfimages -list plain.pdf | tail -n +3 | awk '{print $11}' >plain-ids.txt
  pdfimages -list ocr.pdf | tail -n +3 | awk '{print $11}' >ocr-ids.txt
  [ "$(wc -l <ocr-ids.txt)" -eq 4 ] || fail "not one image a page"
  paste plain-ids.txt ocr-ids.txt >ids.txt
  while read -r plain ocr; do
    cmp -s <(qpdf --show-object="$plain" --raw-stream-data plain.pdf) \
      <(qpdf --show-object="$ocr" --raw-stream-data ocr.pdf) || fail "image $ocr differs from the one without --ocr"
    [ "$(qpdf --show-object="$plain" plain.pdf | sed 's/[0-9]* 0 R/R/g')" = \
      "$(qpdf --show-object="$ocr" ocr.pdf | sed 's/[0-9]* 0 R/R/g')" ] ||
      fail "image $ocr has another dictionary than without --ocr"
  done <ids.txt
  [ -z "$(pdftotext plain.pdf - | tr -d '\f\n ')" ] || fail "the PDF without --ocr has text"
  known=("Everything we know about CRC" "Interleaved word-by-word CRC" "Interleaved word-by-word CRC"
    "Everything we know about CRC")
  pdftotext -bbox ocr.pdf bbox.html
  for i in 0 1 2 3; do
    page=$((i + 1))
    pdftotext -f "$page" -l "$page" ocr.pdf page.txt
    grep -q "${known[$i]}" page.txt || { head -20 page.txt; fail "page $page does not read '${known[$i]}'"; }
    reference=${references[$i]}
    if [ ! -f "$reference.hocr" ]; then
      pnmtotiff -g4 -xresolution "${reference#p}" -yresolution "${reference#p}" "$reference.pbm" >"$reference.tif" 2>discard.txt
      OMP_THREAD_LIMIT=1 tesseract "$reference.tif" "$reference" hocr 2>discard.txt
    fi
    read -r width height <<<"$(pamfile "$reference.pbm" | sed 's/.* \([0-9]*\) by \([0-9]*\).*/\1 \2/')"
    python3 "$here/ocr_check.py" boxes bbox.html "$page" "$width" "$height" "$reference.hocr"
  done
  python3 "$here/ocr_check.py" sidecars ocr.alto.xml again.hocr 4
  ;;

ocr_failures)
  # A page without words is named and reported; a page that fails keeps the old document; the
  # sidecars of a batch go beside each output.
  pbmtext -builtin fixed "Quick brown fox" | pnmenlarge 4 | pnmpad -white -left 40 -right 40 -top 40 -bottom 40 >text.pbm
  kevo encode -q --default-dpi 300 text.pbm text.kevo
  pbmmake -white 600 400 | kevo encode -q --default-dpi 300 - blank.kevo
  kevo decode --ocr eng -o doc.pdf text.kevo blank.kevo 2>warnings.txt
  grep -q "blank.kevo: warning: tesseract found no words on page 2" warnings.txt ||
    { cat warnings.txt; fail "no warning of the page without words"; }
  pdftotext doc.pdf - | grep -q "Quick brown fox" || fail "doc.pdf does not read 'Quick brown fox'"
  head -c "$(($(stat -c %s text.kevo) / 2))" text.kevo >cut.kevo
  cp doc.pdf old.pdf
  if kevo decode --ocr eng -o doc.pdf text.kevo cut.kevo 2>failed.txt; then fail "a truncated page made a document"; fi
  grep -q "cut.kevo: .*page 2 of 2, so doc.pdf was not written" failed.txt ||
    { cat failed.txt; fail "the failed page is not named"; }
  cmp -s doc.pdf old.pdf || fail "the old document was not kept"
  mkdir in && cp text.kevo blank.kevo in/
  kevo decode -q --ocr eng --text txt -f pdf -d out --report report.json in/text.kevo in/blank.kevo
  [ -f out/text.pdf ] && [ -f out/blank.pdf ] || fail "no PDF for each page"
  grep -q "Quick brown fox" out/text.txt || fail "out/text.txt does not hold the page's words"
  [ -f out/blank.txt ] || fail "no sidecar for the page without words"
  python3 - report.json <<'PY' || fail "the report lines are wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
lines = {l["input"]: l for l in lines if "input" in l}
text, blank = lines["in/text.kevo"], lines["in/blank.kevo"]
assert text["ocrWords"] == 3 and text["ocrConfidence"] > 50 and text["settings"]["ocr"] == "eng", text
assert blank["ocrWords"] == 0 and any("no words" in w for w in blank["warnings"]), blank
PY
  # --skip-existing leaves a PDF alone only when it reads back whole with its sidecar.
  cp out/text.pdf whole.pdf
  rm out/blank.txt
  head -c 300 whole.pdf >out/text.pdf
  kevo decode -q --ocr eng --text txt -f pdf -d out --skip-existing --report again.json in/text.kevo in/blank.kevo
  cmp -s out/text.pdf whole.pdf || fail "a cut PDF was not made again"
  [ -f out/blank.txt ] || fail "a PDF whose sidecar is missing was not made again"
  kevo decode -q --ocr eng --text txt -f pdf -d out --skip-existing --report third.json in/text.kevo in/blank.kevo
  python3 - again.json third.json <<'PY' || fail "the resumed runs' report lines are wrong"
import json, sys
again = {l["input"]: l for l in map(json.loads, open(sys.argv[1])) if "input" in l}
third = [json.loads(l) for l in open(sys.argv[2])]
assert again["in/text.kevo"]["status"] == "ok" and any("cannot be read" in w for w in again["in/text.kevo"]["warnings"]), again
assert any("sidecar" in w for w in again["in/blank.kevo"]["warnings"]), again
assert [l["status"] for l in third if "input" in l] == ["skipped", "skipped"], third
PY
  # A sidecar is never written over an input or the list of --files-from.
  cp text.kevo list.txt
  printf 'list.txt\n' >names.txt
  cp names.txt names.alto.xml
  status=0
  kevo decode -q --ocr eng --text txt -f pdf -d . list.txt 2>same.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "is the same file as the output ./list.txt" same.txt || { cat same.txt; fail "a sidecar over its input"; }
  status=0
  kevo decode -q --ocr eng --text alto -o names.pdf --files-from names.alto.xml 2>list-err.txt || status=$?
  [ "$status" -eq 2 ] && grep -q "is the list of --files-from; the sidecar names.alto.xml would overwrite it" list-err.txt ||
    { cat list-err.txt; fail "a sidecar over the list of --files-from"; }
  # A report named like a page's sidecar is refused as one named like its PDF.
  status=0
  kevo decode -q --ocr eng --text txt -f pdf -d side --report side/text.txt text.kevo 2>report-err.txt || status=$?
  [ "$status" -eq 2 ] && grep -q "the report would overwrite side/text.txt" report-err.txt ||
    { cat report-err.txt; fail "a report over a sidecar"; }
  cmp -s names.txt names.alto.xml && cmp -s text.kevo list.txt && [ ! -e names.pdf ] && [ ! -e list.pdf ] &&
    [ ! -e side ] || fail "a refused run wrote something"
  # Usage errors: a language tesseract does not have, a sidecar without --ocr, a TIFF document.
  while IFS='|' read -r arguments words; do
    status=0
    # shellcheck disable=SC2086
    kevo decode $arguments >out.txt 2>err.txt || status=$?
    [ "$status" -eq 2 ] || fail "kevo decode $arguments exits $status, not 2"
    grep -q -- "$words" err.txt || { cat err.txt; fail "kevo decode $arguments does not say '$words'"; }
  done <<'EOF'
--ocr qqq -o x.pdf text.kevo|cannot load the language 'qqq'
--text alto -o x.pdf text.kevo|--text goes with --ocr
--ocr eng -o x.tif text.kevo|--ocr writes PDF
--ocr eng --text xml -o x.pdf text.kevo|--text writes txt, hocr or alto
EOF
  [ ! -e x.pdf ] && [ ! -e x.tif ] || fail "a usage error wrote a document"
  ;;

ocr_ocrmypdf)
  # The README's PDF/A recipe: ocrmypdf on kevo's PDF reads the page and keeps its image stream.
  need ocrmypdf qpdf pdftotext pdfimages
  pbmtext -builtin fixed "Quick brown fox" | pnmenlarge 4 | pnmpad -white -left 40 -right 40 -top 40 -bottom 40 >text.pbm
  kevo encode -q --default-dpi 300 text.pbm text.kevo
  kevo decode -o doc.pdf text.kevo && ocrmypdf -q -l eng doc.pdf doc-pdfa.pdf
  pdftotext doc-pdfa.pdf - | tr -s "\n" " " | grep -q "Quick brown fox" || fail "ocrmypdf's PDF does not read 'Quick brown fox'"
  plain=$(pdfimages -list doc.pdf | awk 'NR == 3 {print $11}')
  pdfa=$(pdfimages -list doc-pdfa.pdf | awk 'NR == 3 {print $11}')
  cmp -s <(qpdf --show-object="$plain" --raw-stream-data doc.pdf) \
    <(qpdf --show-object="$pdfa" --raw-stream-data doc-pdfa.pdf) || fail "ocrmypdf changed the page's image stream"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
