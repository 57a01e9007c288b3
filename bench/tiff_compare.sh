#!/usr/bin/env bash
# TIFF reading and writing next to libtiff, on the same 12-megapixel photo in
# the same run: a 4000 x 3000 plasma made with ImageMagick, stored as an
# uncompressed TIFF and as an LZW (predictor 2) TIFF by `tiffcp`.
#
#   bench/tiff_compare.sh [BUILD_DIR]   (default: build; needs lumivex_bench there)
#
# `tiffcp` copies a file: it reads every strip and writes it again. The same
# three copies are timed for both: uncompressed to uncompressed, uncompressed
# to LZW, LZW to uncompressed. Ours go through the I/O component (load the
# file, save it), from lumivex_bench. Each time is the best (libtiff) or the
# median (ours) of $RUNS runs (default 3). Our load-only and save-only figures
# are printed too.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BENCH="$BUILD/lumivex_bench"
RUNS="${RUNS:-3}"
W=4000 H=3000

if [ ! -x "$BENCH" ]; then
  echo "tiff_compare.sh: $BENCH not found (configure with -DKORVEL_BENCH=ON and build lumivex_bench)" >&2
  exit 2
fi
for tool in convert tiffcp; do
  if ! command -v "$tool" >/dev/null; then
    echo "tiff_compare.sh: $tool is needed" >&2
    exit 2
  fi
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
convert -seed 7 -size "${W}x${H}" plasma:fractal -depth 8 "ppm:$WORK/in.ppm"
convert "$WORK/in.ppm" -compress none "tiff:$WORK/raw.tif"
tiffcp -c none -r 64 "$WORK/raw.tif" "$WORK/none.tif"
tiffcp -c lzw:2 -r 64 "$WORK/raw.tif" "$WORK/lzw.tif"

best_of() {
  local best="" t0 t1
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.1f", ns / 1e6 }'
}

declare -A PEER
PEER[0/0]=$(best_of tiffcp -c none "$WORK/none.tif" "$WORK/p1.tif")
PEER[0/1]=$(best_of tiffcp -c lzw:2 "$WORK/none.tif" "$WORK/p2.tif")
PEER[1/0]=$(best_of tiffcp -c none "$WORK/lzw.tif" "$WORK/p3.tif")

declare -A OURS
while IFS=, read -r name _ real _; do
  case "$name" in
    *_median*)
      args=${name#\"BM_TiffCopy/}
      args=${args%%/real_time*}
      OURS[$args]=$real
      ;;
  esac
done < <(KORVEL_TIFF_NONE="$WORK/none.tif" KORVEL_TIFF_LZW="$WORK/lzw.tif" \
  "$BENCH" --benchmark_filter='BM_TiffCopy' --benchmark_repetitions="$RUNS" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)

ours() { echo "${OURS[in_lzw:$1/out_lzw:$2/part:$3]:-n/a}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }

printf '%-34s %10s %10s %8s\n' "copy of a ${W}x${H} photo" "ours ms" "tiffcp ms" "ratio"
for pair in "0 0 uncompressed -> uncompressed" "0 1 uncompressed -> LZW" "1 0 LZW -> uncompressed"; do
  set -- $pair
  o=$(ours "$1" "$2" 0)
  printf '%-34s %10s %10s %8s\n' "${*:3}" "$o" "${PEER[$1/$2]}" "$(ratio "$o" "${PEER[$1/$2]}")"
done
echo
echo "ours alone (ms): load uncompressed $(ours 0 0 1), load LZW $(ours 1 0 1)," \
  "save uncompressed $(ours 0 0 2), save LZW $(ours 0 1 2)"
