#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer (clang, the libraries instrumented, ASan + UBSan) and
# runs each for the given number of seconds over a scratch copy of its seed corpus, RUNS at a
# time (default 3), then prints a table: target, coverage and features at the end, executions.
# Usage: scripts/fuzz.sh [SECONDS=60] [NAME-PATTERN=.] ; BUILD_DIR, JOBS (build) and RUNS may be set.
# Exit status 1 when a target found a crash, leak or time-out; its reproducer is kept in
# the scratch folder printed at the end.
set -euo pipefail

seconds=${1:-60}
pattern=${2:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
jobs=${JOBS:-4}
case $seconds in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a number: $seconds" >&2; exit 2;; esac

# Warnings-as-errors is the GCC test builds' rule (its list names GCC-only warnings).
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVEXO_FUZZ=ON -DVEXO_BENCH=OFF -DVEXO_WERROR=OFF >/dev/null
names=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | grep -E -- "$pattern" || true)
if [ -z "$names" ]; then
  echo "fuzz.sh: no target matches $pattern" >&2
  exit 2
fi
targets=$(for n in $names; do printf 'fuzz_%s ' "$n"; done)
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

scratch=$(mktemp -d /tmp/vexo-fuzz.XXXXXX)
# run_one NAME: one target over a scratch copy of its corpus; its log and artifacts stay in
# $scratch/NAME, its exit status in $scratch/NAME/status.
run_one() {
  local n=$1 work="$scratch/$1" st=0
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$root/tests/fuzz/corpus/$n" ]; then cp -r "$root/tests/fuzz/corpus/$n/." "$work/corpus/"; fi
  "$build/tests/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1 || st=$?
  echo "$st" > "$work/status"
}
# Targets run RUNS at a time (default 3); the table follows in name order once all are done.
runs=${RUNS:-3}
case $runs in ''|*[!0-9]*|0) echo "fuzz.sh: RUNS must be a positive number: $runs" >&2; exit 2;; esac
for n in $names; do
  while [ "$(jobs -rp | wc -l)" -ge "$runs" ]; do wait -n || true; done
  run_one "$n" &
done
wait
failed=()
printf '%-28s %8s %8s %12s  %s\n' target cov ft runs result
for n in $names; do
  work="$scratch/$n"
  last=$(grep -E '(INITED|NEW|REDUCE|pulse|DONE|RELOAD) +cov:' "$work/log" | tail -1)
  cov=$(echo "$last" | grep -Eo 'cov: *[0-9]+' | grep -Eo '[0-9]+$' || echo '?')
  ft=$(echo "$last" | grep -Eo 'ft: *[0-9]+' | grep -Eo '[0-9]+$' || echo '?')
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -Eo '[0-9]+$' || echo '?')
  if [ "$(cat "$work/status" 2>/dev/null)" = 0 ]; then
    result="no finding"
  else
    result="FINDING (log $work/log)"
    failed+=("$n")
  fi
  printf '%-28s %8s %8s %12s  %s\n' "$n" "${cov:-?}" "${ft:-?}" "${execs:-?}" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (kept in $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
