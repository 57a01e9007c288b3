#!/usr/bin/env bash
# A photo library from the command line: COUNT small files (default 1000 and
# 10000) in a tree of three levels, converted with `korvel convert -r --jobs 2`.
# Prints, per count, the wall time and peak resident memory of the run
# (/usr/bin/time -v), and the time of a run in which every input clashes
# (`--name same`): nothing is read or written, so it is the walk, the plan
# and the log of every input, an upper bound of the planning time.
#
#   bench/library_tree.sh [BUILD_DIR] [COUNT...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
korvel=$build/korvel
[ -x "$korvel" ] || { echo "no $korvel: build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One 32 x 24 PNG, copied into lib/aNN/bN/cN/ folders of 10 files each.
python3 - "$work" <<'PY'
import sys, struct, zlib
# A 32 x 24 PNG made here, so the bench needs no other tool.
w, h = 32, 24
raw = b"".join(b"\0" + b"".join(bytes((x * 8 % 256, y * 10 % 256, (x + y) * 4 % 256)) for x in range(w)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1] + "/base.png", "wb").write(png)
PY

make_tree() {  # count -> lib_COUNT with COUNT files in A/B/C folders
  python3 - "$work/base.png" "$work/lib_$1" "$1" <<'PY'
import os, sys
data = open(sys.argv[1], "rb").read()
top, count = sys.argv[2], int(sys.argv[3])
for i in range(count):
    folder = os.path.join(top, "a%02d" % (i // 1000 % 100), "b%d" % (i // 100 % 10), "c%d" % (i // 10 % 10))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "IMG_%04d.png" % (i % 10000)), "wb").write(data)
PY
}

printf "%8s %12s %14s %20s\n" files "convert s" "peak RSS KiB" "all-clash run s"
for n in "${counts[@]}"; do
  make_tree "$n"
  rm -rf "$work/out"
  /usr/bin/time -v "$korvel" convert -r --jobs 2 --type jpg --fit 16x16 -o "$work/out" "$work/lib_$n" \
    >/dev/null 2>"$work/time.txt" || { tail -5 "$work/time.txt" >&2; exit 1; }
  written=$(find "$work/out" -type f | wc -l)
  [ "$written" -eq "$n" ] || { echo "$written of $n files written" >&2; exit 1; }
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  start=$(date +%s.%N)
  "$korvel" convert -r --jobs 2 --name same -o "$work/clash" "$work/lib_$n" >/dev/null 2>&1 && exit 1
  end=$(date +%s.%N)
  printf "%8d %12s %14s %20.3f\n" "$n" "$wall" "$rss" "$(echo "$end - $start" | bc)"
  rm -rf "$work/lib_$n" "$work/out"
done
