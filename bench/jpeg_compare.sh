#!/usr/bin/env bash
# The photo path next to peer tools, in one run on the same files: 40 photos
# of 12 megapixels (4000 x 3000, made with ImageMagick at quality 92) are
# converted JPEG -> JPEG (quality 90, no resize, true color) and JPEG -> PNG
#   - by `korvel convert` (one job, so every tool works on one core at a time),
#   - by libjpeg-turbo's own tools, `djpeg | cjpeg -quality 90` per file
#     (and `djpeg | pnmtopng` for PNG when netpbm is installed),
#   - by ImageMagick, `convert IN -quality 90 OUT` per file, one thread.
# Prints each time (best of $RUNS runs, default 2) and our time divided by the
# peers'. The goal: at most 1.15 x djpeg | cjpeg, and faster than ImageMagick.
#
#   bench/jpeg_compare.sh [BUILD_DIR]      (default: build; needs BUILD_DIR/korvel)
#
# PHOTOS (default 40) and SIZE (default 4000x3000) change the input set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
KORVEL="$BUILD/korvel"
RUNS="${RUNS:-2}"
PHOTOS="${PHOTOS:-40}"
SIZE="${SIZE:-4000x3000}"

export OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1

for tool in convert djpeg cjpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "jpeg_compare.sh: $tool is needed" >&2
    exit 2
  fi
done
if [ ! -x "$KORVEL" ]; then
  echo "jpeg_compare.sh: $KORVEL not found (build the korvel target)" >&2
  exit 2
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/out"

# One plasma photo, then shifted and recolored copies so that no two files
# are the same.
echo "making $PHOTOS photos of $SIZE ..."
convert -seed 11 -size "$SIZE" plasma:fractal -blur 0x1.5 -depth 8 "ppm:$WORK/base.ppm"
for i in $(seq -w 1 "$PHOTOS"); do
  convert "$WORK/base.ppm" -roll "+$((10#$i * 97))+$((10#$i * 53))" -modulate 100,$((80 + 10#$i)),100 \
    -quality 92 "$WORK/in/photo$i.jpg"
done

source "$(dirname "$0")/timing.sh"

korvel_to() { "$KORVEL" convert --jobs 1 --type "$1" --color truecolor --jpeg-quality 90 -o "$WORK/out" "$WORK/in"; }
turbo_jpeg() {
  for f in "$WORK"/in/*.jpg; do djpeg "$f" | cjpeg -quality 90 >"$WORK/out/$(basename "$f")"; done
}
turbo_png() {
  for f in "$WORK"/in/*.jpg; do djpeg "$f" | pnmtopng >"$WORK/out/$(basename "$f" .jpg).png"; done
}
magick_to() {
  for f in "$WORK"/in/*.jpg; do convert -limit thread 1 "$f" -quality 90 "$WORK/out/$(basename "$f" .jpg).$1"; done
}


k_jpg=$(best_of korvel_to jpg)
t_jpg=$(best_of turbo_jpeg)
m_jpg=$(best_of magick_to jpg)
printf '\nJPEG -> JPEG q90, %s photos of %s\n' "$PHOTOS" "$SIZE"
printf '  %-22s %8s s\n' "korvel convert" "$k_jpg" "djpeg | cjpeg" "$t_jpg" "ImageMagick convert" "$m_jpg"
printf '  korvel / (djpeg | cjpeg) = %s   korvel / ImageMagick = %s\n' "$(ratio "$k_jpg" "$t_jpg")" \
  "$(ratio "$k_jpg" "$m_jpg")"

if "$KORVEL" convert --jobs 1 --type png -o "$WORK/out" "$WORK/in/photo$(printf '%0*d' ${#PHOTOS} 1).jpg" \
  >/dev/null 2>&1; then
  k_png=$(best_of korvel_to png)
  m_png=$(best_of magick_to png)
  printf '\nJPEG -> PNG, %s photos of %s\n' "$PHOTOS" "$SIZE"
  printf '  %-22s %8s s\n' "korvel convert" "$k_png" "ImageMagick convert" "$m_png"
  if command -v pnmtopng >/dev/null; then
    t_png=$(best_of turbo_png)
    printf '  %-22s %8s s\n' "djpeg | pnmtopng" "$t_png"
    printf '  korvel / (djpeg | pnmtopng) = %s   ' "$(ratio "$k_png" "$t_png")"
  else
    printf '  '
  fi
  printf 'korvel / ImageMagick = %s\n' "$(ratio "$k_png" "$m_png")"
else
  echo "JPEG -> PNG skipped: this korvel cannot write PNG yet"
fi
