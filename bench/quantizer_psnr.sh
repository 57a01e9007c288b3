#!/usr/bin/env bash
# Quality of the color quantizer against ImageMagick, and optionally its speed.
#
#   bench/quantizer_psnr.sh [--speed] [BUILD_DIR] [PHOTO...]
#
# BUILD_DIR holds lumivex_bench (configure with -DKORVEL_BENCH=ON
# -DCMAKE_BUILD_TYPE=Release; default build-bench). Each photo (best named on
# the command line; "rose:" is ImageMagick's built-in photo, scaled up 8 times;
# default: the first two JPEGs over 100 KB found under /usr and /root, plus
# rose:) is turned into a PPM, reduced to 16
# and 256 colors by our quantizer (each pixel replaced by its palette entry) and
# by `convert -dither None -colors N`, and both are measured with
# `compare -metric PSNR` against the source. --speed also runs the Google
# Benchmark conversion on a 12-megapixel version of the first photo.
# Inputs are made in a temporary directory and deleted afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

speed=0
if [ "${1:-}" = "--speed" ]; then speed=1; shift; fi
build=$root/build-bench
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
bench=$build/lumivex_bench
if [ ! -x "$bench" ]; then
  echo "no $bench: configure with -DKORVEL_BENCH=ON -DCMAKE_BUILD_TYPE=Release and build it" >&2
  exit 2
fi
for tool in convert compare identify python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  # JPEGs are most likely photos; the same file installed twice counts once.
  while IFS= read -r f; do photos+=("$f"); done < <(
    find /usr /root -xdev -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -size +100k 2>/dev/null |
      grep -v -e /work/ | sort | awk -F/ '!seen[$NF]++' | head -n 2)
  photos+=("rose:")
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

psnr() {  # compare prints "dB (normalized)" on stderr and exits 1 when images differ
  compare -metric PSNR "$1" "$2" null: 2>&1 >/dev/null | awk '{print $1}' || true
}

inputs=()
names=()
i=0
for src in "${photos[@]}"; do
  i=$((i + 1))
  ppm=$tmp/photo$i.ppm
  if [ "$src" = "rose:" ]; then
    convert rose: -resize 800% -depth 8 -type TrueColor "ppm:$ppm"
  else
    # First frame, 8-bit RGB, alpha dropped.
    convert "${src}[0]" -alpha off -depth 8 -type TrueColor "ppm:$ppm"
  fi
  inputs+=("$ppm")
  names+=("$(basename "$src") $(identify -format '%wx%h' "$ppm")")
done

list=$(IFS=,; echo "${inputs[*]}")
KORVEL_PSNR_IMAGES=$list KORVEL_PSNR_WRITE=1 "$bench" --benchmark_filter='^Quantizer_PSNR' \
  --benchmark_format=json --benchmark_out="$tmp/psnr.json" >/dev/null

printf '%-28s %6s %12s %12s %12s\n' image colors "ours(own)" "ours(cmp)" "ImageMagick"
for k in "${!inputs[@]}"; do
  ppm=${inputs[$k]}
  for n in 16 256; do
    own=$(python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"].startswith("Quantizer_PSNR/" + sys.argv[2] + "/" + sys.argv[3] + "/"):
        print("%.2f" % b["PSNR"])
' "$tmp/psnr.json" "$ppm" "$n")
    ours=$(psnr "$ppm" "$ppm.q$n.ppm")
    convert "$ppm" -dither None -colors "$n" "ppm:$tmp/im$n.ppm"
    theirs=$(psnr "$ppm" "$tmp/im$n.ppm")
    printf '%-28s %6s %12s %12s %12s\n' "${names[$k]}" "$n" "$own" "$ours" "$theirs"
  done
done

if [ $speed = 1 ]; then
  big=$tmp/photo12mp.ppm
  convert "${inputs[0]}" -resize '4000x3000!' -depth 8 "ppm:$big"
  echo "speed on ${names[0]} scaled to 4000x3000:"
  KORVEL_BENCH_PHOTO=$big "$bench" --benchmark_filter='^BM_Quantizer_' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
fi
