#!/usr/bin/env bash
# Two builds of the relay side by side at the same time: both pull the one stream ffmpeg
# publishes to a source nginx (as in compare.sh) and each serves its own N players plus one slow
# player (vexo-live-players), over the same window. On a machine shared with other work a
# change of a few per cent in CPU per delivered Mbit drowns in the drift between rounds run one
# after the other; run together, both relays see the same load. The two swap ports and start
# order every round. Per round and as medians [min..max]: each relay's CPU per delivered Mbit,
# join and largest gap, and the per-round ratio B / A. A benchmark, not a test.
# Usage: bench/live/ab.sh RELAY_A RELAY_B [PLAYERS_PROGRAM]   (default build/release's)
#   VEXO_BENCH_ROUNDS=4 VEXO_BENCH_PLAYERS=50 VEXO_BENCH_SECONDS=30
# Needs root (or user namespaces) for a private network namespace, nginx with libnginx-mod-rtmp, ffmpeg.
set -uo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 2 ] || { echo "usage: bench/live/ab.sh RELAY_A RELAY_B [PLAYERS_PROGRAM]"; exit 2; }
A=$(realpath "$1")
B=$(realpath "$2")
LOAD=$(realpath "${3:-build/release/bench/live/vexo-live-players}")
ROUNDS=${VEXO_BENCH_ROUNDS:-4}
NPLAYERS=${VEXO_BENCH_PLAYERS:-50}
SECONDS_MEASURED=${VEXO_BENCH_SECONDS:-30}
MODULE=/usr/lib/nginx/modules/ngx_rtmp_module.so
HASH=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567
for p in "$A" "$B" "$LOAD"; do
  [ -x "$p" ] || { echo "ab: $p missing"; exit 1; }
done
for p in /usr/sbin/nginx /usr/bin/ffmpeg "$MODULE"; do
  [ -e "$p" ] || { echo "ab: $p missing (scripts/setup.sh installs it)"; exit 1; }
done

if [ -z "${VEXO_BENCH_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net -- env VEXO_BENCH_NS=1 bash "$0" "$@"; fi
  exec unshare --net --map-root-user -- env VEXO_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

W=$(mktemp -d /tmp/vexo-live-ab.XXXXXX)
PIDS=()
stop_all() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=()
}
trap 'stop_all; rm -rf "$W"' EXIT
wait_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

mkdir -p "$W/source"
cat > "$W/source/nginx.conf" <<EOC
load_module $MODULE;
worker_processes 1;
pid $W/source/nginx.pid;
error_log $W/source/error.log warn;
events { worker_connections 1024; }
rtmp { server { listen 127.0.0.2:19350; chunk_size 4096; application live { live on; } } }
EOC
/usr/sbin/nginx -p "$W/source" -e "$W/source/error.log" -c "$W/source/nginx.conf" -g "daemon off;" &
PIDS+=($!)
wait_file "$W/source/nginx.pid" || { echo "ab: source nginx did not start"; exit 1; }
ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -c:v libx264 -preset veryfast -tune zerolatency -g 50 -b:v 1500k -maxrate 1500k -bufsize 1500k \
  -pix_fmt yuv420p -c:a aac -b:a 128k -f flv rtmp://127.0.0.2:19350/live/test > "$W/publisher.log" 2>&1 &
PIDS+=($!)
sleep 3

results=()
echo "== A=$A"
echo "== B=$B"
echo "== each $NPLAYERS players + 1 slow player, $SECONDS_MEASURED s measured after 5 s, $ROUNDS rounds"
for r in $(seq "$ROUNDS"); do
  # Even rounds start B first on the first port.
  if [ $((r % 2)) = 1 ]; then order="A B"; else order="B A"; fi
  declare -A relay=() load=() port=()
  p=19361
  for side in $order; do
    bin=$A
    [ "$side" = B ] && bin=$B
    rm -f "$W/$side.out"
    "$bin" --source rtmp://127.0.0.2:19350/live/test --name "$HASH" --port "$p" > "$W/$side.out" 2> "$W/$side.err" &
    relay[$side]=$!
    port[$side]=$p
    p=$((p + 1))
  done
  for side in $order; do wait_file "$W/$side.out" || echo "ab: relay $side did not start"; done
  sleep 8  # both pulls under way, a key frame block in each store
  for side in $order; do
    "$LOAD" --port "${port[$side]}" --stream "$HASH" --players "$NPLAYERS" --slow 1 --slow-rate 16384 --warmup 5 \
      --stagger-ms 20 --seconds "$SECONDS_MEASURED" --server-pid "${relay[$side]}" > "$W/$side.load" 2>&1 &
    load[$side]=$!
  done
  for side in A B; do
    wait "${load[$side]}"
    rc=$?
    line="$side $(grep RESULT "$W/$side.load") (exit $rc)"
    echo "round $r $line"
    results+=("$line")
  done
  for side in A B; do kill "${relay[$side]}" 2>/dev/null; wait "${relay[$side]}" 2>/dev/null; done
done

python3 - "${results[@]}" <<'EOF2'
import re, statistics, sys
rows = {"A": [], "B": []}
for line in sys.argv[1:]:
    side, rest = line.split(" ", 1)
    rows[side].append({k: float(v) for k, v in re.findall(r"(\w+)=([-0-9.]+)", rest)})
def fmt(vals, unit, digits=3):
    return f"{statistics.median(vals):.{digits}f} [{min(vals):.{digits}f}..{max(vals):.{digits}f}] {unit}"
print("== summary: median [min..max] over rounds")
for side, rs in rows.items():
    ok = all(r.get("errors", 1) == 0 and r.get("no_key", 1) == 0 and r.get("closed", 1) == 0 for r in rs)
    print(f"{side} cpu/Mbit {fmt([r['ms_per_mbit'] for r in rs], 'ms')}; "
          f"join median {fmt([r['join_med_ms'] for r in rs], 'ms', 1)}; "
          f"largest gap {fmt([r['gap_max_ms'] for r in rs], 'ms', 1)}; checks {'ok' if ok else 'FAILED'}")
n = min(len(rows["A"]), len(rows["B"]))
if n:
    ratios = [rows["B"][i]["ms_per_mbit"] / rows["A"][i]["ms_per_mbit"] for i in range(n)]
    print(f"B / A CPU per delivered Mbit, per round: {fmt(ratios, 'x')}")
EOF2
