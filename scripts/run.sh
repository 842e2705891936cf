#!/usr/bin/env bash
# Sets up, builds everything and runs the main job on embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
echo "vexo: built. The demo (a seeding peer and a fetching peer on loopback) arrives with the engine's peer wire;"
echo "until then this command only builds the libraries, tests and benchmarks."
