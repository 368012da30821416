#!/usr/bin/env bash
# file(1) with kevo's magic, and xdg-mime on a desktop that is neither GNOME nor KDE (which asks
# File::MimeInfo's mimetype, reading the shared MIME database, where it is installed):
#   magic_test.sh COMPILED_MAGIC MIME_PACKAGE KEVO CORPUS_DIR      (exit 77: skipped)
set -euo pipefail
magic="$1"
mime_package="$2"
kevo_tool="$3"
corpus="$4"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../documents/common.sh
source "$source_dir/tests/documents/common.sh"
need file pbmmake pamflip
export PATH="$(dirname "$kevo_tool"):$PATH"

make_page 331 200 200 100 page
pamflip -tb page.pbm | kevo encode -q --xres 200 --yres 100 --orientation=2 - bottom-up.kevo
# The largest page, its resolution (bytes 14 to 17) made none.
pbmmake -white 29999 65535 | kevo encode -q - largest-300.kevo
{ head -c 14 largest-300.kevo; printf '\0\0\0\0'; tail -c +19 largest-300.kevo; } >largest.kevo
cp page.kevo unnamed
# Before Debian's own database, as file -m takes them.
magic_path="$magic:/usr/share/misc/magic"
while IFS='|' read -r input words; do
  [ "$(file -b -m "$magic_path" "$input")" = "$words" ] ||
    fail "file $input says '$(file -b -m "$magic_path" "$input")', not '$words'"
done <<'CASES'
page.kevo|KEVO bi-level image data, 331 x 200, 200 x 100 dpi
unnamed|KEVO bi-level image data, 331 x 200, 200 x 100 dpi
bottom-up.kevo|KEVO bi-level image data, 331 x 200, 200 x 100 dpi, stored bottom-up
largest.kevo|KEVO bi-level image data, 29999 x 65535
CASES
[ "$(file -b --mime-type -m "$magic_path" unnamed)" = image/x-kevo ] || fail "the MIME type"
[ "$(file -b --extension -m "$magic_path" unnamed)" = kevo ] || fail "the extension"
# Others are not taken for KEVO pages.
[ "$(file -b --mime-type -m "$magic_path" page.pbm)" = image/x-portable-bitmap ] || fail "a PBM is no longer a PBM"
first="$(find "$corpus/kevo" -name '*.kevo' 2>/dev/null | sort | head -n 1 || true)"
if [ -n "$first" ]; then
  [ "$(file -b --mime-type -m "$magic_path" "$first")" = image/x-kevo ] || fail "a corpus page"
fi

# xdg-mime outside GNOME and KDE: with mimetype, from the shared MIME database.
if command -v xdg-mime >/dev/null && command -v mimetype >/dev/null && command -v update-mime-database >/dev/null; then
  mkdir -p data/mime/packages
  cp "$mime_package" data/mime/packages/
  update-mime-database data/mime
  for input in page.kevo unnamed; do
    type="$(env -i PATH=/usr/bin:/bin HOME="$work" XDG_DATA_DIRS="$work/data:/usr/share" xdg-mime query filetype "$input")"
    [ "$type" = image/x-kevo ] || fail "xdg-mime query filetype $input says $type"
  done
else
  echo "xdg-mime, mimetype or update-mime-database is not installed: xdg-mime not tried"
fi
echo "ok: file and xdg-mime"
