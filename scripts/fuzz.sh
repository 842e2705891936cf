#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer (clang, the libraries instrumented, ASan + UBSan) and
# runs each for the given number of seconds over a scratch copy of its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS=60] [NAME-PATTERN=.] ; BUILD_DIR and JOBS may be set.
# Exit status 1 when a target found a crash, leak or time-out; its reproducer is kept in
# the scratch folder printed at the end.
set -euo pipefail

seconds=${1:-60}
pattern=${2:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
jobs=${JOBS:-4}
case $seconds in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a number: $seconds" >&2; exit 2;; esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVEXO_FUZZ=ON -DVEXO_BENCH=OFF >/dev/null
names=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | grep -E -- "$pattern" || true)
if [ -z "$names" ]; then
  echo "fuzz.sh: no target matches $pattern" >&2
  exit 2
fi
targets=$(for n in $names; do printf 'fuzz_%s ' "$n"; done)
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

scratch=$(mktemp -d /tmp/vexo-fuzz.XXXXXX)
failed=()
for n in $names; do
  work="$scratch/$n"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$root/tests/fuzz/corpus/$n" ]; then cp -r "$root/tests/fuzz/corpus/$n/." "$work/corpus/"; fi
  if "$build/tests/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1; then
    echo "$n: $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -Eo '[0-9]+$' || echo '?') runs," \
         "$(grep -Eo 'ft: *[0-9]+' "$work/log" | tail -1 | grep -Eo '[0-9]+$' || echo '?') features, no finding"
  else
    echo "$n: FINDING (log $work/log)"
    failed+=("$n")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (kept in $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
