#!/usr/bin/env bash
# Side-by-side fetch of the same file over loopback with vexo-peer and with libtorrent
# (python3-libtorrent; DHT, LSD, UPnP off; 256 KiB pieces; sequential mode): one seed to one
# fetcher, and one seed to four fetchers. Prints, per fetcher, the time to the first 512 KiB,
# the total time, CPU seconds and peak memory. A benchmark, not a test.
# Usage: bench/peer/compare.sh [BUILD_DIR]   (default build/release; VEXO_BENCH_MB=200)
# Needs root (or user namespaces) for a private network namespace, python3 and python3-libtorrent.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
MB=${VEXO_BENCH_MB:-200}
HERE=$ROOT/bench/peer
PEER=$BUILD/apps/vexo-peer/vexo-peer
TRACKER=$BUILD/tests/doubles/tracker/vexo-tracker-double
QUERY=$BUILD/tests/doubles/query/vexo-query-double
for p in "$PEER" "$TRACKER" "$QUERY"; do
  [ -x "$p" ] || { echo "compare: $p missing (build $BUILD first)"; exit 1; }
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

W=$(mktemp -d /tmp/vexo-bench.XXXXXX)
PIDS=()
stop_all() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=()
}
trap 'stop_all; rm -rf "$W"' EXIT
cd "$W" || exit 1
echo "== $MB MiB of random bytes"
head -c $((MB * 1048576)) /dev/urandom > film.bin

vexo_run() {  # vexo_run FETCHERS
  local n=$1 i
  rm -rf s vf* seed.out
  "$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 > /dev/null 2>&1 &
  PIDS+=($!)
  local C=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
  "$PEER" "${C[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 seed film.bin > seed.out 2>/dev/null &
  PIDS+=($!)
  for _ in $(seq 600); do [ -s seed.out ] && break; sleep 0.1; done
  local link hex
  link=$(head -n 1 seed.out)
  hex=$(python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$(echo "$link" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')")
  "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --seed "$hex,$("$PEER" --uid 4001 peerid),127.0.0.2,7001" > /dev/null 2>&1 &
  PIDS+=($!)
  sleep 0.3
  local mp=()
  for i in $(seq "$n"); do
    python3 "$HERE/measure.py" "vexo-peer  1->$n fetcher $i" "$PEER" "${C[@]}" --config "vf$i/config" --cache "vf$i/cache" \
      --uid $((5000 + i)) --bind "127.0.0.$((20 + i))" --timeout 900 get "$link" &
    mp+=($!)
  done
  for p in "${mp[@]}"; do wait "$p"; done
  stop_all
}

lt_run() {  # lt_run FETCHERS
  local n=$1 i j
  rm -rf lt_f*
  [ -f film.torrent ] || "$LTPY" "$HERE/lt_peer.py" make film.bin film.torrent
  "$LTPY" "$HERE/lt_peer.py" seed film.torrent "$W" 127.0.0.2 6881 > /dev/null 2>&1 &
  PIDS+=($!)
  sleep 1
  local mp=()
  for i in $(seq "$n"); do
    local peers=(127.0.0.2:6881)
    for j in $(seq "$n"); do [ "$j" != "$i" ] && peers+=("127.0.0.$((40 + j)):6881"); done
    mkdir -p "lt_f$i"
    python3 "$HERE/measure.py" "libtorrent 1->$n fetcher $i" "$LTPY" "$HERE/lt_peer.py" get film.torrent "lt_f$i" \
      "127.0.0.$((40 + i))" "${peers[@]}" &
    mp+=($!)
  done
  for p in "${mp[@]}"; do wait "$p"; done
  stop_all
}

for n in 1 4; do
  echo "== one seed, $n fetcher(s)"
  vexo_run "$n"
  lt_run "$n"
done
