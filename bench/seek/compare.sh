#!/usr/bin/env bash
# The first readable 512 KiB after a seek to the middle of a film, with the only seed holding the
# fetcher to a tight upload budget: this tree's vexo-seek-latency beside the same program built
# from a base commit, run in turns (the base first in odd rounds, this tree first in even ones),
# one seed of the simulated network per round. Every run checks the bytes it read against the
# film. Prints each run, then median [min..max] of both sides. A benchmark, not a test.
# Usage: bench/seek/compare.sh [BUILD_DIR]     (a release tree with -DVEXO_BENCH=ON; build/release)
#   VEXO_SEEK_BASE (5103685): the commit to compare with; its tree is exported with git archive
#     into BUILD_DIR/../seek-base-src, given this bench/seek folder and built in BUILD_DIR/../seek-base
#   VEXO_SEEK_ROUNDS (5), VEXO_SEEK_MIB (200), VEXO_SEEK_BUDGET_KBPS (32), VEXO_SEEK_LOSS (0.005),
#   VEXO_SEEK_DELAY_MS (20)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
BASE=${VEXO_SEEK_BASE:-5103685}
ROUNDS=${VEXO_SEEK_ROUNDS:-5}
MIB=${VEXO_SEEK_MIB:-200}
BUDGET=${VEXO_SEEK_BUDGET_KBPS:-32}
LOSS=${VEXO_SEEK_LOSS:-0.005}
DELAY=${VEXO_SEEK_DELAY_MS:-20}
AFTER=$BUILD/bench/seek/vexo-seek-latency
[ -x "$AFTER" ] || { echo "compare: $AFTER missing (cmake --build $BUILD --target vexo-seek-latency)"; exit 1; }

BASE_SRC=$(dirname "$BUILD")/seek-base-src
BASE_BUILD=$(dirname "$BUILD")/seek-base
echo "== base $BASE: $BASE_SRC"
rm -rf "$BASE_SRC"
mkdir -p "$BASE_SRC"
git archive "$BASE" | tar -x -C "$BASE_SRC"
rm -rf "$BASE_SRC/bench/seek"
cp -r "$ROOT/bench/seek" "$BASE_SRC/bench/seek"
grep -q 'add_subdirectory(seek)' "$BASE_SRC/bench/CMakeLists.txt" || echo 'add_subdirectory(seek)' >>"$BASE_SRC/bench/CMakeLists.txt"
cmake -S "$BASE_SRC" -B "$BASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON >/dev/null
cmake --build "$BASE_BUILD" -j "${VEXO_SEEK_JOBS:-4}" --target vexo-seek-latency >/dev/null
BEFORE=$BASE_BUILD/bench/seek/vexo-seek-latency

args=(--film-mib "$MIB" --budget-kbps "$BUDGET" --loss "$LOSS" --delay-ms "$DELAY")
declare -a before_seek before_start after_seek after_start
run() {  # run SIDE PROGRAM SEED
  local line
  line=$("$2" --seed "$3" "${args[@]}" 2>/dev/null | grep '^seed ')
  echo "$1 $line"
  case "$line" in *" ok 1 "*) ;; *) echo "compare: $1 run with seed $3 failed"; exit 1 ;; esac
  local start seek
  start=$(sed -E 's/.* start_ms ([0-9]+) .*/\1/' <<<"$line")
  seek=$(sed -E 's/.* seek_ms ([0-9]+) .*/\1/' <<<"$line")
  if [ "$1" = before ]; then before_start+=("$start"); before_seek+=("$seek")
  else after_start+=("$start"); after_seek+=("$seek"); fi
}
echo "== $MIB MiB film, seed held to $BUDGET kB/s per peer, ${DELAY} ms one way, loss $LOSS; $ROUNDS rounds"
for ((r = 1; r <= ROUNDS; r++)); do
  if ((r % 2)); then run before "$BEFORE" "$r"; run after "$AFTER" "$r"
  else run after "$AFTER" "$r"; run before "$BEFORE" "$r"; fi
done

summary() {  # summary VALUES...: median [min..max] in seconds
  printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2;
    printf "%.2f s [%.2f..%.2f]", m/1000, v[1]/1000, v[NR]/1000}'
}
echo
echo "| virtual time to the first 512 KiB | base $BASE | this tree |"
echo "|---|---|---|"
echo "| after the seek to the middle | $(summary "${before_seek[@]}") | $(summary "${after_seek[@]}") |"
echo "| at the start | $(summary "${before_start[@]}") | $(summary "${after_start[@]}") |"
