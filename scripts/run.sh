#!/usr/bin/env bash
# Sets up, builds everything and runs the main job on embedded defaults (scripts/demo.sh): the
# doubles, a seeding and a fetching vexo-peer, and the vexo client, all on loopback in a private
# network namespace; it stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
exec bash scripts/demo.sh
