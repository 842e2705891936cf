#!/usr/bin/env bash
# Cost at rest, side by side: an idle `vexo-peer seed` of a film with no fetchers, an idle
# `vexo --offscreen` client (its services from the doubles), and an idle libtorrent session
# seeding the same film (python3-libtorrent, bench/peer/lt_peer.py). Each runs alone for a fixed
# time after it has settled; rounds alternate the order. Prints, per run and as median
# [min..max]: CPU per minute (ms of CPU per minute of wall time, from the kernel's tick-based
# user + system times), wake-ups per second (voluntary + involuntary context switches summed
# over the process's threads) and run time per minute (the scheduler's nanosecond count of time
# on a CPU, summed over the threads: the fine-grained CPU figure). A
# benchmark, not a test.
# Usage: bench/idle/idle.sh [BUILD_DIR]
#   VEXO_IDLE_SECONDS (30) measured time per run, VEXO_IDLE_SETTLE (5) seconds before measuring,
#   VEXO_IDLE_ROUNDS (3), VEXO_IDLE_MB (20) film size, VEXO_IDLE_ONLY ("peer,client,lt"; "floor"
#   adds bench/vexo-idle-floor: the idle client's wake-up pattern with no work, the kernel's share),
#   VEXO_IDLE_BASE=DIR another build (e.g. of the previous commit) whose vexo-peer and vexo run
#   in the same rounds, VEXO_IDLE_THREADS=1 also prints each run's wake-ups and run time per
#   thread (name/id), VEXO_IDLE_CLIENT_SERVICES=0 runs the client with the query and feed doubles
#   only (no tracker, STUN or reservation server: its engine and NAT test then keep retrying them).
# Needs root (or user namespaces) for a private network namespace and python3-libtorrent.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
for p in apps/vexo-peer/vexo-peer apps/vexo/vexo tests/doubles/tracker/vexo-tracker-double \
         tests/doubles/query/vexo-query-double tests/doubles/feed/vexo-feed-double \
         tests/doubles/nat/vexo-nat-double; do
  [ -x "$BUILD/$p" ] || { echo "idle: $BUILD/$p missing (build $BUILD first)"; exit 1; }
done
LTPY=
for py in /usr/bin/python3 python3; do
  if "$py" -c 'import libtorrent' 2>/dev/null; then LTPY=$py; break; fi
done
[ -n "$LTPY" ] || { echo "idle: python3-libtorrent is not installed (apt-get install python3-libtorrent)"; exit 1; }

if [ -z "${VEXO_BENCH_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net -- env VEXO_BENCH_NS=1 bash "$0" "$@"; fi
  exec unshare --net --map-root-user -- env VEXO_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

W=$(mktemp -d /tmp/vexo-idle.XXXXXX)
trap 'rm -rf "$W"' EXIT
MB=${VEXO_IDLE_MB:-20}
head -c $((MB * 1048576)) /dev/urandom > "$W/film.bin"
"$LTPY" "$ROOT/bench/idle/idle.py" "$ROOT" "$BUILD" "$W" "$LTPY"
