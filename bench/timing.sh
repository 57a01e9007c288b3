# Timing helpers shared by the bench scripts that time a conversion into
# $WORK/out: source this after setting WORK and RUNS.

# best_of CMD...: the shortest wall time of $RUNS runs, in seconds; the
# output folder is emptied before each run.
best_of() {
  local best="" t0 t1
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.2f", ns / 1e9 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
