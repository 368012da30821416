# shellcheck shell=bash
# Shared by the document, Magick and loader tests (sourced): a fresh folder to work in, removed
# at the end, and the helpers that compare pixels and make pages with the kevo the caller runs.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "skipped: $*"
  exit 77
}
need() {
  for program in "$@"; do command -v "$program" >discard.txt 2>&1 || skip "$program is not installed"; done
}

# Two images have the same pixels: both read by netpbm (a PNG through pngtopam) and written
# again as raw PBM, which clears the padding bits of every row.
as_pbm() { case "$1" in *.png) pngtopam "$1" | pamtopnm ;; *) pamtopnm <"$1" ;; esac; }
same_pixels() { # FILE REFERENCE
  cmp -s <(as_pbm "$1") <(as_pbm "$2") || fail "$1 does not have the pixels of $2"
}

# A white page with a line of text in its top left corner, so that a page turned, mirrored or
# inverted shows, as NAME.pbm and NAME.kevo: WIDTH HEIGHT XDPI YDPI NAME
make_page() {
  pbmmake -white "$1" "$2" >blank.pbm
  pbmtext -builtin fixed "$5" >mark.pbm
  pnmpaste mark.pbm 3 2 blank.pbm >"$5.pbm"
  kevo encode --xres "$3" --yres "$4" "$5.pbm" "$5.kevo"
}

# The fuzz targets' kept inputs of the load and the C API's decode, each content once, into the
# array fuzz_inputs: SOURCE_DIR
kept_fuzz_inputs() {
  local input sum
  local -A seen=()
  fuzz_inputs=()
  for input in "$1"/fuzz/regression/load/* "$1"/fuzz/regression/api_decode/*; do
    sum="$(cksum <"$input")"
    [ -z "${seen[$sum]:-}" ] || continue
    seen[$sum]=1
    fuzz_inputs+=("$input")
  done
}
