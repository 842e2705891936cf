#!/usr/bin/env bash
# Side-by-side fetch of the same file over loopback with vexo-peer and with libtorrent
# (python3-libtorrent over TCP, seed hash-checked before the clock starts, peer exchange off so
# one seed serves N fetchers as a star, sequential mode). Rounds alternate which tool runs
# first; fetchers of one run start on the same instant. Prints, per run and as median
# [min..max]: the last fetcher's completion time, the time until the first 512 KiB are
# readable, fetcher CPU and peak memory, the seed's serving CPU and its resident memory.
# Every fetched file is compared with the original. A benchmark, not a test.
# A second column pair runs over UDP: vexo-peer --udx (reliable-UDP streams) against libtorrent
# over uTP (TCP off).
# Fair terms: both tools get the same socket buffers, over TCP the system's autotuned ones (both
# tools' defaults), over UDP 4 MiB send and receive (as vexo's reliable-UDP sockets ask; the
# namespace's limits are raised to match), and the buffers the data links of each tool, seed and
# fetchers, reach during a run are shown; libtorrent uses its default torrent format (hybrid
# v1+v2), and every time counts from the one instant all fetchers of a run start from, read on
# one clock for both tools.
# Usage: bench/peer/compare.sh [BUILD_DIR]
#   VEXO_BENCH_MB (200), VEXO_BENCH_ROUNDS (3), VEXO_BENCH_FANOUT ("1,4"),
#   VEXO_BENCH_TRANSPORTS ("tcp,udp"), VEXO_BENCH_DEPTH=N (also a vexo run per transport whose
#   fetchers keep N requests open, the max_req_depth setting), VEXO_BENCH_ONLY_VEXO=1 (no
#   libtorrent runs), VEXO_BENCH_SEED_WRAP / VEXO_BENCH_FETCH_WRAP (a command prefix for the
#   seed / the fetchers, e.g. a profiler), VEXO_BENCH_STATS=1 (each vexo fetcher's transport
#   counters under its run: sleeps, wake-ups, voluntary and involuntary context switches)
#   VEXO_BENCH_BASE=BUILD_DIR (also a run of that build's vexo-peer beside this one's, e.g. the
#   build a change started from, in the same interleaved session)
# Needs root (or user namespaces) for a private network namespace and python3-libtorrent.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
MB=${VEXO_BENCH_MB:-200}
ROUNDS=${VEXO_BENCH_ROUNDS:-3}
FANOUT=${VEXO_BENCH_FANOUT:-1,4}
for p in apps/vexo-peer/vexo-peer tests/doubles/tracker/vexo-tracker-double tests/doubles/query/vexo-query-double; do
  [ -x "$BUILD/$p" ] || { echo "compare: $BUILD/$p missing (build $BUILD first)"; exit 1; }
done
# Debian's python3-libtorrent belongs to the system interpreter.
LTPY=
for py in /usr/bin/python3 python3; do
  if "$py" -c 'import libtorrent' 2>/dev/null; then LTPY=$py; break; fi
done
[ -n "$LTPY" ] || { echo "compare: python3-libtorrent is not installed (apt-get install python3-libtorrent)"; exit 1; }

if [ -z "${VEXO_BENCH_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net -- env VEXO_BENCH_NS=1 bash "$0" "$@"; fi
  exec unshare --net --map-root-user -- env VEXO_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up
# Over UDP both tools ask for 4 MiB socket buffers; the kernel caps what they get at these limits,
# which a new namespace may set lower than the host. Raise them so both really get what they ask
# for. Over TCP both leave the buffers to the kernel's autotuning, within tcp_rmem and tcp_wmem.
for k in rmem_max wmem_max; do
  v=$(sysctl -n net.core.$k 2>/dev/null || echo 0)
  if [ "$v" -lt 4194304 ]; then sysctl -qw net.core.$k=4194304 || echo "compare: cannot raise net.core.$k ($v)"; fi
done
echo "== net.core.rmem_max $(sysctl -n net.core.rmem_max), wmem_max $(sysctl -n net.core.wmem_max);" \
  "net.ipv4.tcp_rmem $(sysctl -n net.ipv4.tcp_rmem | tr -s '\t ' ' '), tcp_wmem $(sysctl -n net.ipv4.tcp_wmem | tr -s '\t ' ' ')"

W=$(mktemp -d /tmp/vexo-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
echo "== $MB MiB of random bytes"
head -c $((MB * 1048576)) /dev/urandom > "$W/film.bin"
"$LTPY" "$ROOT/bench/peer/compare.py" "$ROOT" "$BUILD" "$W" "$MB" "$ROUNDS" "$FANOUT" "$LTPY"
