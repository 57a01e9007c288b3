#!/usr/bin/env bash
# The fuzz targets built in a build directory, each with its corpus
# fuzz/corpus/<target without _fuzz>/ and its format's dictionary
# fuzz/dict/<format>.dict.
#
#   fuzz/run-all.sh BUILD_DIR
#       Replays every corpus once (no new inputs): the regression run of CI.
#   fuzz/run-all.sh --long SECONDS BUILD_DIR
#       Fuzzes every target in turn for SECONDS, then merges the inputs that
#       add coverage into its corpus (-merge=1) and keeps the corpus under
#       its size cap. Prints executions, rate and new units per target.
#
# Crash inputs are left in the build directory as <target>-crash-*; once
# fixed, such an input goes into the target's corpus as regress-<what>.
set -uo pipefail
long=0
seconds=0
if [ "${1:-}" = "--long" ]; then
  long=1
  seconds=${2:?usage: fuzz/run-all.sh --long SECONDS BUILD_DIR}
  shift 2
fi
build=${1:?usage: fuzz/run-all.sh [--long SECONDS] BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Each corpus stays below this many bytes, and no unit above max_len.
cap_bytes=${FUZZ_CORPUS_CAP:-262144}
max_len=${FUZZ_MAX_LEN:-65536}

# The dictionary of a target: its format's.
dict_of() {
  case "$1" in
    jpegmeta) echo jpeg ;;
    tiffwrite) echo tiff ;;
    *) echo "$1" ;;  # none for the coder targets (giflzw, tiflzw) and detect
  esac
}

corpus_bytes() { du -sb "$1" | cut -f1; }

# Drops the largest merged units (named by their hash) until the corpus is
# under the cap; the named seeds and regress-* inputs always stay.
cap_corpus() {
  local dir=$1
  while [ "$(corpus_bytes "$dir")" -gt "$cap_bytes" ]; do
    local largest
    largest=$(ls -S "$dir" | grep -E '^[0-9a-f]{40}$' | head -n1)
    [ -n "$largest" ] || break
    rm -f "$dir/$largest"
  done
}

status=0
found=0
[ "$long" = 1 ] && printf '%-14s %10s %9s %6s %6s %s\n' target executions exec/s units new result \
  >"$build/fuzz-summary.txt"
for target in "$build"/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  short=${name%_fuzz}
  corpus="$here/corpus/$short"
  mkdir -p "$corpus"
  dict="$here/dict/$(dict_of "$short").dict"
  dict_opt=()
  [ -f "$dict" ] && dict_opt=(-dict="$dict")
  if [ "$long" = 0 ]; then
    echo "--- $name: replaying $(ls "$corpus" | wc -l) units"
    if ! "$target" -runs=0 -artifact_prefix="$build/$name-" "$corpus" 2>"$build/$name-replay.log"; then
      tail -n 30 "$build/$name-replay.log"
      echo "*** $name failed on its corpus"
      status=1
    fi
    continue
  fi
  before=$(ls "$corpus" | wc -l)
  scratch=$(mktemp -d)
  echo "--- $name (${seconds} s)"
  log="$build/$name-long.log"
  result=ok
  if ! "$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 "${dict_opt[@]}" \
      -artifact_prefix="$build/$name-" "$scratch" "$corpus" >"$log" 2>&1; then
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  # New units that add coverage go into the kept corpus.
  "$target" -merge=1 -max_len="$max_len" "$corpus" "$scratch" >>"$log" 2>&1 || true
  cap_corpus "$corpus"
  rm -rf "$scratch"
  after=$(ls "$corpus" | wc -l)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -n1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}' | tail -n1)
  printf '%-14s %10s %9s %6s %6s %s\n' "$short" "${runs:-?}" "${rate:-?}" "$after" "$((after - before))" \
    "$result" | tee -a "$build/fuzz-summary.txt"
done
[ "$found" = 1 ] || echo "no fuzz targets in $build"
[ "$long" = 1 ] && cat "$build/fuzz-summary.txt"
exit "$status"
