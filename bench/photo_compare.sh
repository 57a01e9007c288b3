#!/usr/bin/env bash
# The batch photo path next to peer tools, in one run on the same generated
# photos: JPEG -> smaller JPEG (quality 90, Lanczos3), two files at a time.
#
#   bench/photo_compare.sh [BUILD_DIR]      (default: build; needs BUILD_DIR/korvel)
#
# Two sets (skip one with SETS=small or SETS=large):
#   small: $PHOTOS (default 24) photos of 4000 x 3000 -> 800 x 600
#   large: 2 photos of 12000 x 9000 (108 MP) -> 1200 x 900
# Tools, each given two files at a time:
#   korvel convert --jobs 2 (shrink on load, the default) and with --no-shrink-on-load,
#   vipsthumbnail (shrinks while decoding) and `vips resize` (full decode), two
#   processes of one thread each, GraphicsMagick with and without -size (its
#   shrink-on-load hint), two processes.
# The runs alternate between the tools; each time is the median of $RUNS runs
# (default 3; PEERS="vipsthumbnail vips-resize" limits the peers). Peak memory (maximum resident set, /usr/bin/time) is taken for
# the large set from one extra run per tool, one process, one file.
# Quality (small set): PSNR (ImageMagick compare) of our outputs against a
# Lanczos3 reduction of the full image made by ImageMagick, first 4 photos.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
KORVEL="$BUILD/korvel"
RUNS="${RUNS:-3}"
PHOTOS="${PHOTOS:-24}"
SETS="${SETS:-small large}"

export OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1

for tool in convert compare vips vipsthumbnail gm; do
  if ! command -v "$tool" >/dev/null; then
    echo "photo_compare.sh: $tool is needed" >&2
    exit 2
  fi
done
if [ ! -x "$KORVEL" ]; then
  echo "photo_compare.sh: $KORVEL not found (build the korvel target)" >&2
  exit 2
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# make_set DIR COUNT WxH: COUNT JPEG photos (quality 92) that all differ.
make_set() {
  local dir=$1 count=$2 size=$3
  mkdir -p "$dir"
  convert -seed 11 -size 4000x3000 plasma:fractal -blur 0x1.5 -depth 8 "ppm:$WORK/base.ppm"
  if [ "$size" != 4000x3000 ]; then
    # A 3 x 3 mosaic of shifted, recolored copies, joined by vips (ImageMagick's
    # default resource policy refuses images of this size).
    local tiles=()
    for k in 1 2 3 4 5 6 7 8 9; do
      convert "$WORK/base.ppm" -roll +$((k * 421))+$((k * 263)) -modulate 100,$((90 + k)),100 "$WORK/t$k.ppm"
      tiles+=("$WORK/t$k.ppm")
    done
    vips arrayjoin "${tiles[*]}" "$WORK/base.v" --across 3
    rm -f "${tiles[@]}"
  fi
  for i in $(seq -w 1 "$count"); do
    if [ "$size" = 4000x3000 ]; then
      convert "$WORK/base.ppm" -roll "+$((10#$i * 97))+$((10#$i * 53))" -modulate 100,$((80 + 10#$i)),100 \
        -quality 92 "$dir/photo$i.jpg"
    else
      vips wrap "$WORK/base.v" "$WORK/wrapped.v" --x $((10#$i * 97)) --y $((10#$i * 53))
      vips jpegsave "$WORK/wrapped.v" "$dir/photo$i.jpg" --Q 92
      rm -f "$WORK/wrapped.v"
    fi
  done
  rm -f "$WORK/base.ppm" "$WORK/base.v"
}

# two_at_a_time CMD...: runs CMD FILE OUTDIR for every input, two at a time.
two_at_a_time() { find "$IN" -name '*.jpg' -print0 | sort -z | xargs -0 -P 2 -I{} "$@" {} "$WORK/out"; }

vipsthumb_one() { vipsthumbnail "$1" --size "${DST}!" -o "$2/%s.jpg[Q=90]"; }
vipsresize_one() { vips resize "$1" "$2/$(basename "$1")[Q=90]" "$SCALE"; }
gm_size_one() { gm convert -limit threads 1 -size "$HINT" "$1" -filter Lanczos -resize "${DST}!" -quality 90 "$2/$(basename "$1")"; }
gm_full_one() { gm convert -limit threads 1 "$1" -filter Lanczos -resize "${DST}!" -quality 90 "$2/$(basename "$1")"; }
export -f vipsthumb_one vipsresize_one gm_size_one gm_full_one

korvel_run() {
  "$KORVEL" convert --jobs 2 --type jpg --resize "$DST" --filter lanczos3 --jpeg-quality 90 "$@" -o "$WORK/out" "$IN"
}

TOOLS=(korvel-shrink korvel-full vipsthumbnail vips-resize gm-size gm-full)
# PEERS="vipsthumbnail" (say) times our two runs against those peers only.
[ -n "${PEERS:-}" ] && read -r -a TOOLS <<<"korvel-shrink korvel-full $PEERS"
run_tool() {
  case "$1" in
    korvel-shrink) korvel_run ;;
    korvel-full) korvel_run --no-shrink-on-load ;;
    vipsthumbnail) two_at_a_time bash -c 'vipsthumb_one "$0" "$1"' ;;
    vips-resize) two_at_a_time bash -c 'vipsresize_one "$0" "$1"' ;;
    gm-size) two_at_a_time bash -c 'gm_size_one "$0" "$1"' ;;
    gm-full) two_at_a_time bash -c 'gm_full_one "$0" "$1"' ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# time_all: median wall time of every tool, the runs alternating.
declare -A T
time_all() {
  declare -A samples
  for _ in $(seq "$RUNS"); do
    for t in "${TOOLS[@]}"; do
      rm -rf "$WORK/out" && mkdir -p "$WORK/out"
      local t0 t1
      t0=$(date +%s%N)
      run_tool "$t" >/dev/null 2>&1 || echo "photo_compare.sh: $t failed" >&2
      t1=$(date +%s%N)
      samples[$t]+="$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }') "
    done
  done
  for t in "${TOOLS[@]}"; do T[$t]=$(tr ' ' '\n' <<<"${samples[$t]}" | grep . | median); done
}

print_times() {
  printf '  %-16s %8s s\n' korvel-shrink "${T[korvel-shrink]}"
  printf '  %-16s %8s s   korvel-shrink / korvel-full = %s\n' korvel-full "${T[korvel-full]}" \
    "$(ratio "${T[korvel-shrink]}" "${T[korvel-full]}")"
  for t in "${TOOLS[@]:2}"; do printf '  %-16s %8s s   korvel-shrink / %s = %s   korvel-full / %s = %s\n' "$t" "${T[$t]}" \
    "$t" "$(ratio "${T[korvel-shrink]}" "${T[$t]}")" "$t" "$(ratio "${T[korvel-full]}" "${T[$t]}")"; done
}

# psnr A B: ImageMagick's PSNR of two images of the same size, in dB.
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print $1 }'; }

for set in $SETS; do
  case "$set" in
    small) IN="$WORK/small" COUNT=$PHOTOS SRC=4000x3000 DST=800x600 HINT=1600x1200 SCALE=0.2 ;;
    large) IN="$WORK/large" COUNT=2 SRC=12000x9000 DST=1200x900 HINT=2400x1800 SCALE=0.1 ;;
    *) echo "photo_compare.sh: unknown set $set" >&2; exit 2 ;;
  esac
  export DST HINT SCALE
  echo "making $COUNT photos of $SRC ..."
  make_set "$IN" "$COUNT" "$SRC"
  time_all
  printf '\n%s photos of %s -> %s, Lanczos3, JPEG q90, two at a time (median of %s runs)\n' "$COUNT" "$SRC" "$DST" "$RUNS"
  print_times

  # Quality against a Lanczos3 reduction of the full image (small set only:
  # ImageMagick's default resource policy refuses the large photos).
  if [ "$set" = small ]; then
  mkdir -p "$WORK/ref" "$WORK/q-shrink" "$WORK/q-full"
  files=$(find "$IN" -name '*.jpg' | sort | head -4)
  "$KORVEL" convert --jobs 2 --type png --resize "$DST" --filter lanczos3 -o "$WORK/q-shrink" $files >/dev/null 2>&1
  "$KORVEL" convert --jobs 2 --type png --resize "$DST" --filter lanczos3 --no-shrink-on-load -o "$WORK/q-full" $files >/dev/null 2>&1
  ps=0 pf=0 n=0
  for f in $files; do
    b=$(basename "$f" .jpg)
    convert "$f" -filter Lanczos -resize "${DST}!" "$WORK/ref/$b.png"
    ps=$(awk -v a="$ps" -v b="$(psnr "$WORK/q-shrink/$b.png" "$WORK/ref/$b.png")" 'BEGIN { print a + b }')
    pf=$(awk -v a="$pf" -v b="$(psnr "$WORK/q-full/$b.png" "$WORK/ref/$b.png")" 'BEGIN { print a + b }')
    n=$((n + 1))
  done
  printf '  PSNR against the Lanczos3 reference (mean of %s photos, PNG outputs): shrink on load %.2f dB, full decode %.2f dB\n' \
    "$n" "$(awk -v s="$ps" -v n="$n" 'BEGIN { print s / n }')" "$(awk -v s="$pf" -v n="$n" 'BEGIN { print s / n }')"
  rm -rf "$WORK/ref" "$WORK/q-shrink" "$WORK/q-full"
  fi

  if [ "$set" = large ] && [ -x /usr/bin/time ]; then
    one=$(find "$IN" -name '*.jpg' | sort | head -1)
    peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    printf '  peak memory, one file, one process (MB):'
    printf ' korvel-shrink %s' $(($(peak "$KORVEL" convert --jobs 1 --type jpg --resize "$DST" --filter lanczos3 -o "$WORK/out" "$one") / 1024))
    printf ', korvel-full %s' $(($(peak "$KORVEL" convert --jobs 1 --no-shrink-on-load --type jpg --resize "$DST" --filter lanczos3 -o "$WORK/out" "$one") / 1024))
    printf ', korvel-full --jobs 2 on both %s' $(($(peak "$KORVEL" convert --jobs 2 --no-shrink-on-load --type jpg --resize "$DST" --filter lanczos3 -o "$WORK/out" "$IN") / 1024))
    printf ', vipsthumbnail %s' $(($(peak vipsthumbnail "$one" --size "${DST}!" -o "$WORK/out/%s.jpg[Q=90]") / 1024))
    printf ', decoded image %s\n' $((12000 * 9000 * 3 / 1024 / 1024))
  fi
done
