#!/usr/bin/env bash
# Speed-up of parallel conversion: `korvel convert` on 40 BMP photos of
# 1920 x 1080 resized to 800 x 600, with --jobs 1 and --jobs 2.
#
#   bench/batch_jobs.sh [BUILD_DIR] [FILTER]
#
# BUILD_DIR holds korvel (default: build). FILTER is the resampling filter
# (default: lanczos3). The photos are made with ImageMagick in a temporary
# directory, deleted afterwards. Each setting runs three times; the best time
# counts. Both runs must print the same log and write the same files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
filter=${2:-lanczos3}
korvel=$build/korvel
[ -x "$korvel" ] || { echo "no $korvel: build it first" >&2; exit 2; }
command -v convert >/dev/null || { echo "ImageMagick (convert) is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# One 1920 x 1080 photo-like image (plasma is slow to make), then 40 variants.
convert -size 1920x1080 plasma:fractal -blur 0x1 "$work/base.ppm"
for i in $(seq -w 1 40); do
  convert "$work/base.ppm" -modulate 100,100,$((60 + 2 * 10#$i)) -roll +$((10#$i * 37))+$((10#$i * 11)) \
    -type TrueColor "BMP3:$work/in/photo$i.bmp"
done

best() {  # jobs -> best wall time in seconds over three runs
  local jobs=$1 t best=""
  for _ in 1 2 3; do
    rm -rf "$work/out$jobs"
    local start end
    start=$(date +%s.%N)
    "$korvel" convert --type bmp --resize 800x600 --filter "$filter" --jobs "$jobs" \
      -o "$work/out$jobs" "$work/in" > "$work/log$jobs.txt" 2>/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

t1=$(best 1)
t2=$(best 2)
sed "s#$work/out1#OUT#g" "$work/log1.txt" > "$work/a.txt"
sed "s#$work/out2#OUT#g" "$work/log2.txt" > "$work/b.txt"
cmp -s "$work/a.txt" "$work/b.txt" || { echo "the logs of --jobs 1 and --jobs 2 differ" >&2; exit 1; }
diff -rq "$work/out1" "$work/out2" >/dev/null || { echo "the files of --jobs 1 and --jobs 2 differ" >&2; exit 1; }

printf 'korvel convert, 40 x 1920x1080 BMP -> 800x600 (%s), %s cores\n' "$filter" "$(nproc)"
awk -v a="$t1" -v b="$t2" 'BEGIN {
  printf "  --jobs 1: %6.2f s  (%.1f photos/s)\n", a, 40 / a
  printf "  --jobs 2: %6.2f s  (%.1f photos/s)\n", b, 40 / b
  printf "  speed-up: %.2f (goal >= 1.8 on two free cores)\n", a / b
}'
