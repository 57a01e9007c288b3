#!/usr/bin/env bash
# Runs every fuzz target built in the build directory $1 for a few seconds,
# each with its seed corpus fuzz/corpus/<name without _fuzz>/ when present.
# New inputs go to a scratch directory so the committed seeds stay as they are;
# crash inputs are left in the build directory as <target>-crash-*.
set -uo pipefail
build=${1:?usage: fuzz/run-all.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
status=0
found=0
for target in "$build"/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  seeds="$here/corpus/${name%_fuzz}"
  scratch=$(mktemp -d)
  dirs=("$scratch")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "--- $name (${seconds} s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/$name-" "${dirs[@]}"; then
    echo "*** $name failed"
    status=1
  fi
  rm -rf "$scratch"
done
[ "$found" = 1 ] || echo "no fuzz targets in $build"
exit "$status"
