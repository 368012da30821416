#!/usr/bin/env bash
# ImageMagick and GraphicsMagick with the installed delegates and the installed kevo on PATH:
# they read a .kevo page with its size, resolution and exact pixels, and write the bytes kevo
# encode writes; file names with spaces, quotes and shell syntax stay names. Installed under
# /usr, the delegates are where each program reads them by itself (scripts/package-check tries
# that); from this test's prefix ImageMagick reads them through MAGICK_CONFIGURE_PATH, and
# GraphicsMagick's file, which includes GraphicsMagick's own by a relative path, is read from a
# folder laid out so that the path reaches GraphicsMagick's own file.
#   magick_test.sh PREFIX imagemagick|graphicsmagick     (exit 77: skipped)
set -euo pipefail
prefix="$1"
which="$2"
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

case "$which" in
imagemagick) identify=(identify) convert=(convert) ;;
graphicsmagick) identify=(gm identify) convert=(gm convert) ;;
*) fail "unknown case $which" ;;
esac
need "${convert[0]}" pbmmake pnmtopng
export PATH="$prefix/bin:$PATH"
if [ "$which" = imagemagick ]; then
  export MAGICK_CONFIGURE_PATH="$prefix/share/ImageMagick-6"
  [ -f "$MAGICK_CONFIGURE_PATH/delegates.xml" ] || fail "no delegates installed in $MAGICK_CONFIGURE_PATH"
else
  installed="$(find "$prefix/share" -path '*/GraphicsMagick-*/config/delegates.mgk' | head -n 1)"
  [ -n "$installed" ] || fail "no delegates.mgk installed in $prefix/share"
  own="$(MAGICK_CONFIGURE_PATH='' gm convert -list delegates | sed -n 's/^Path: //p')"
  relative="$(sed -n 's/.*<include file="\([^"]*\)".*/\1/p' "$installed")"
  ups="$(grep -o '\.\./' <<<"$relative" | wc -l)"
  config="$work/gm$(printf '/d%d' $(seq "$ups"))"
  mkdir -p "$config" "$(dirname "$config/$relative")"
  cp "$installed" "$config/"
  ln -s "$own" "$config/$relative"
  export MAGICK_CONFIGURE_PATH="$config"
fi

# A page of an odd width, at a resolution other than the default.
make_page 331 200 200 100 page

"${identify[@]}" page.kevo >identify.txt
grep -q " 331x200[ +]" identify.txt || { cat identify.txt; fail "identify does not report 331x200"; }
"${identify[@]}" -verbose page.kevo >verbose.txt
grep -q "Resolution: 200x100" verbose.txt || { grep -i resolution verbose.txt; fail "the resolution is lost"; }

"${convert[@]}" page.kevo back.pbm
same_pixels back.pbm page.pbm

# Writing: the same bytes as kevo encode, from PBM and from PNG.
kevo encode page.pbm plain.kevo
"${convert[@]}" page.pbm written.kevo
cmp -s written.kevo plain.kevo || fail "convert page.pbm page.kevo differs from kevo encode"
pnmtopng page.pbm >page.png
"${convert[@]}" page.png from-png.kevo
cmp -s from-png.kevo plain.kevo || fail "convert page.png page.kevo differs from kevo encode"
"${convert[@]}" page.kevo back.png
same_pixels back.png page.pbm

# A picture of more than two colours is no bi-level page: the conversion fails, leaving nothing.
pbmmake -gray 40 30 | pnmtopng >grey.png
convert_status=0
"${convert[@]}" -colorspace rgb -fill red -draw "rectangle 0,0 10,10" grey.png colour.kevo 2>colour.txt ||
  convert_status=$?
[ "$convert_status" -ne 0 ] || fail "a colour picture became a KEVO file"
[ ! -e colour.kevo ] || fail "the failed conversion left colour.kevo behind"

# Hostile names: nothing they say runs, and the files are read and written all the same.
# shellcheck disable=SC2016 # the name holds shell syntax on purpose
strange='a b"c$(touch ran1)`touch ran2`;touch ran3'"'"'d'
cp page.kevo "./-$strange.kevo"
"${convert[@]}" "./-$strange.kevo" strange.pbm
same_pixels strange.pbm page.pbm
"${convert[@]}" page.pbm "./-$strange-out.kevo"
cmp -s "./-$strange-out.kevo" plain.kevo || fail "the page written under a strange name differs"
for ran in ran1 ran2 ran3; do [ ! -e "$ran" ] || fail "a file name ran as a command ($ran)"; done

# A page by its content: ImageMagick knows the leading bytes, GraphicsMagick the kevo: prefix.
cp page.kevo unnamed
if [ "$which" = imagemagick ]; then
  "${convert[@]}" unnamed unnamed.pbm
else
  "${convert[@]}" kevo:unnamed unnamed.pbm
fi
same_pixels unnamed.pbm page.pbm
# GraphicsMagick reads only the first delegates.mgk it finds: through the include, its own
# delegates stay beside kevo's.
if [ "$which" = graphicsmagick ]; then
  gm convert -list delegates >ours.txt
  MAGICK_CONFIGURE_PATH='' gm convert -list delegates >own.txt
  [ "$(grep -c '=>\|<=' ours.txt)" -eq $(($(grep -c '=>\|<=' own.txt) + 2)) ] ||
    { cat ours.txt; fail "GraphicsMagick's own delegates are not all listed beside kevo's"; }
fi
echo "ok: $which"
