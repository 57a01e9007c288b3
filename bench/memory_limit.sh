#!/usr/bin/env bash
# Peak memory of a run with and without --max-memory: `korvel convert` on 4
# JPEG photos of 12000 x 9000 (108 MP; one decoded photo takes ~310 MB) with
# --jobs 2 and --no-shrink-on-load, so that the two jobs must take turns
# under --max-memory 500.
#
#   bench/memory_limit.sh [BUILD_DIR] [MEGABYTES]
#
# BUILD_DIR holds korvel (default: build); MEGABYTES is the limit (500).
# The photos are made in a temporary directory (a small ImageMagick plasma,
# enlarged by korvel) and deleted afterwards. Prints peak RSS, wall time and
# the number of files written for each setting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
limit=${2:-500}
korvel=$build/korvel
[ -x "$korvel" ] || { echo "no $korvel: build it first" >&2; exit 2; }
command -v convert >/dev/null || { echo "ImageMagick (convert) is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/small" "$work/in"
for i in 1 2 3 4; do
  convert -size 1200x900 -seed "$i" plasma:fractal "$work/small/photo$i.png"
done
"$korvel" convert --type jpg --jpeg-quality 90 --resize 12000x9000 --filter bilinear -o "$work/in" "$work/small" \
  > /dev/null 2>&1

run() {  # label, options...
  local label=$1
  shift
  rm -rf "$work/out"
  /usr/bin/time -f "%M %e" -o "$work/time.txt" \
    "$korvel" convert --type jpg --jobs 2 --no-shrink-on-load "$@" -o "$work/out" "$work/in" > /dev/null 2>&1 || true
  read -r kb seconds < "$work/time.txt"
  printf '%-22s peak RSS %5d MB  %6.1f s  %d of 4 files written\n' "$label" $((kb / 1024)) "$seconds" \
    "$(find "$work/out" -name '*.jpg' | wc -l)"
}
echo "4 photos of $(identify -format '%w x %h' "$work/in/photo1.jpg"), --jobs 2, --no-shrink-on-load:"
run "no limit"
run "--max-memory $limit" --max-memory "$limit"
