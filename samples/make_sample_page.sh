#!/usr/bin/env bash
# Renders the bundled sample page (a letter with a title, text, a table and a frame) as a
# 1728 x 2376 PBM, the size of a fax page, with netpbm: make_sample_page.sh OUT.pbm
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text() { pbmtext -builtin "$1" <"$here/$2" | pbmpscale "$3" >"$work/$2.pbm"; }
pbmtext -builtin bdf "Sample page" | pbmpscale 5 >"$work/title.pbm"
pbmmake -black 1400 10 >"$work/rule.pbm"
text bdf sample_page.txt 3
text fixed sample_table.txt 3
text bdf sample_closing.txt 3
pnmcat -white -tb -jleft "$work/title.pbm" "$work/rule.pbm" "$work/sample_page.txt.pbm" \
    "$work/sample_table.txt.pbm" "$work/sample_closing.txt.pbm" \
  | pnmpad -white -left 60 -right 60 -top 60 -bottom 60 \
  | pnmpad -black -left 5 -right 5 -top 5 -bottom 5 \
  | pnmpad -white -width 1728 -height 2376 -halign 0.5 -valign 0.3 >"$work/page.pbm"
mv "$work/page.pbm" "$out"
