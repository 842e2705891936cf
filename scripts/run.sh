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
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=OFF >/dev/null
echo "run: building ${TARGETS[*]} into build/release"
cmake --build build/release -j "$(nproc)" --target "${TARGETS[@]}"
exec bash scripts/demo.sh
