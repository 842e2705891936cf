#!/usr/bin/env bash
# Sets up, builds the programs and the doubles the main job starts (no tests, benchmarks or fuzz
# programs: scripts/test.sh builds those) and runs the main job on embedded defaults
# (scripts/demo.sh): the doubles, a seeding and a fetching vexo-peer, and the vexo client, all on
# loopback in a private network namespace; it stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The programs a user runs, and the doubles of the outside servers the demo starts.
TARGETS=(vexo vexo-peer vexo-peer-probe vexo-fetch vexo-remux
  vexo-tracker-double vexo-query-double vexo-feed-double)
# Unity batches of 24 sources: each batch reads the shared headers once, which halves the CPU
# time of this build (234 against 512 CPU seconds measured).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=OFF -DVEXO_UNITY=ON \
  -DVEXO_UNITY_BATCH=24 >/dev/null
echo "run: building ${TARGETS[*]} into build/release"
cmake --build build/release -j "$(nproc)" --target "${TARGETS[@]}"
exec bash scripts/demo.sh
