#!/usr/bin/env bash
# JPEG 2000 decoding next to OpenJPEG's own tool, in one run on the same
# files: a 12-megapixel photo (4000 x 3000, ImageMagick plasma) compressed by
# opj_compress losslessly and at 20:1 is decoded
#   - by `korvel convert --type bmp` (one job; the decode plus a BMP write),
#   - by `opj_decompress -o x.bmp` (the same decode plus its BMP writer),
# both on one thread (OPJ_NUM_THREADS=1). Prints each time (best of $RUNS
# runs, default 3) and our time divided by opj_decompress's. The goal: at
# most 1.2 x opj_decompress.
#
#   bench/jp2_compare.sh [BUILD_DIR]      (default: build; needs BUILD_DIR/korvel)
#
# SIZE (default 4000x3000) changes the picture.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
KORVEL="$BUILD/korvel"
RUNS="${RUNS:-3}"
SIZE="${SIZE:-4000x3000}"

export OPJ_NUM_THREADS=1 OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1

for tool in convert opj_compress opj_decompress; do
  if ! command -v "$tool" >/dev/null; then
    echo "jp2_compare.sh: $tool is needed (imagemagick, libopenjp2-tools)" >&2
    exit 2
  fi
done
if [ ! -x "$KORVEL" ]; then
  echo "jp2_compare.sh: $KORVEL not found (build the korvel target)" >&2
  exit 2
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/out"

echo "making a $SIZE photo ..."
convert -seed 11 -size "$SIZE" plasma:fractal -blur 0x1.5 -depth 8 "ppm:$WORK/photo.ppm"
opj_compress -i "$WORK/photo.ppm" -o "$WORK/lossless.jp2" >/dev/null
opj_compress -i "$WORK/photo.ppm" -o "$WORK/lossy.jp2" -r 20 >/dev/null

source "$(dirname "$0")/timing.sh"

korvel_decode() { "$KORVEL" convert --jobs 1 --type bmp -o "$WORK/out" "$WORK/$1.jp2"; }
opj_decode() { opj_decompress -i "$WORK/$1.jp2" -o "$WORK/out/$1.bmp"; }

for kind in lossless lossy; do
  korvel_decode "$kind" >/dev/null 2>&1 && [ -s "$WORK/out/$kind.bmp" ] || {
    echo "jp2_compare.sh: korvel could not decode $kind.jp2" >&2
    exit 1
  }
  k=$(best_of korvel_decode "$kind")
  o=$(best_of opj_decode "$kind")
  printf '\n%s JP2 (%s bytes), %s\n' "$kind" "$(stat -c %s "$WORK/$kind.jp2")" "$SIZE"
  printf '  %-22s %8s s\n' "korvel convert" "$k" "opj_decompress" "$o"
  printf '  korvel / opj_decompress = %s\n' "$(ratio "$k" "$o")"
done
