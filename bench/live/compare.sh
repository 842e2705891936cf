#!/usr/bin/env bash
# Side-by-side: the built-in RTMP server (vexo-live-relay: the source client pulling into the
# stream store, the server feeding players from it) against nginx's RTMP module run as its users
# run it (master and one worker, `live on`, pulling the same stream with a static pull). Both
# relay one stream that ffmpeg publishes to a source nginx (640x360, 25 fps, 2 s GOP, about
# 1.6 Mbit/s) to the same load: N players plus one slow player (vexo-live-players). Rounds
# alternate vexo / nginx, each with a freshly started relay. Per round it prints the server's
# CPU per delivered Mbit over the measured window, the players' delays to their first video key
# frame, the largest gap between two video pictures arriving at a full-speed player, and the
# server's memory (the built-in server's checked against its bounds); then the medians
# [min..max] and vexo's ratios to nginx-rtmp (targets: CPU per delivered Mbit at most 0.8x,
# largest gap at most 1.0x, join under 100 ms). The CPU figure is the relay process counted
# whole; beside it the figure above the server's own load while it pulls the stream with no
# player (measured for 5 s just before). A benchmark, not a test.
# Usage: bench/live/compare.sh [BUILD_DIR]   (default build/release)
#   VEXO_BENCH_ROUNDS=3 VEXO_BENCH_PLAYERS=50 VEXO_BENCH_SECONDS=20
# Needs root (or user namespaces) for a private network namespace, nginx with libnginx-mod-rtmp, ffmpeg.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
ROUNDS=${VEXO_BENCH_ROUNDS:-3}
NPLAYERS=${VEXO_BENCH_PLAYERS:-50}
SECONDS_MEASURED=${VEXO_BENCH_SECONDS:-20}
RELAY=$BUILD/bench/live/vexo-live-relay
LOAD=$BUILD/bench/live/vexo-live-players
MODULE=/usr/lib/nginx/modules/ngx_rtmp_module.so
HASH=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567
for p in "$RELAY" "$LOAD"; do
  [ -x "$p" ] || { echo "compare: $p missing (build $BUILD first)"; exit 1; }
done
for p in /usr/sbin/nginx /usr/bin/ffmpeg "$MODULE"; do
  [ -e "$p" ] || { echo "compare: $p missing (scripts/setup.sh installs it)"; exit 1; }
done

if [ -z "${VEXO_BENCH_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then exec unshare --net -- env VEXO_BENCH_NS=1 bash "$0" "$@"; fi
  exec unshare --net --map-root-user -- env VEXO_BENCH_NS=1 bash "$0" "$@"
fi
ip link set lo up

W=$(mktemp -d /tmp/vexo-live-bench.XXXXXX)
PIDS=()
stop() {  # stop PID: TERM, wait
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
stop_all() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=()
}
trap 'stop_all; rm -rf "$W"' EXIT

nginx_conf() {  # nginx_conf DIR LISTEN WORKERS APPLICATION-BODY
  mkdir -p "$1"
  cat > "$1/nginx.conf" <<EOF
load_module $MODULE;
worker_processes $3;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 1024; }
rtmp {
  server {
    listen $2;
    chunk_size 4096;
    application live {
      live on;
      $4
    }
  }
}
EOF
}

wait_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# The source: nginx and the publisher, for the whole session.
nginx_conf "$W/source" 127.0.0.2:19350 1 ""
/usr/sbin/nginx -p "$W/source" -e "$W/source/error.log" -c "$W/source/nginx.conf" -g "daemon off;" &
PIDS+=($!)
wait_file "$W/source/nginx.pid" || { echo "compare: source nginx did not start"; exit 1; }
ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -c:v libx264 -preset veryfast -tune zerolatency -g 50 -b:v 1500k -maxrate 1500k -bufsize 1500k \
  -pix_fmt yuv420p -c:a aac -b:a 128k -f flv rtmp://127.0.0.2:19350/live/test > "$W/publisher.log" 2>&1 &
PIDS+=($!)
sleep 3

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

results=()
run_load() {  # run_load LABEL PORT STREAM PID
  # The server's own CPU while it pulls the stream with no player: its base load, taken
  # off the loaded figure for the marginal cost of serving.
  local t0 t1 out hz
  hz=$(getconf CLK_TCK)
  t0=$(cpu_ticks "$4")
  sleep 5
  t1=$(cpu_ticks "$4")
  out=$("$LOAD" --port "$2" --stream "$3" --players "$NPLAYERS" --slow 1 --slow-rate 16384 --warmup 5 --stagger-ms 20 \
    --seconds "$SECONDS_MEASURED" --server-pid "$4")
  local rc=$?
  out="$out idle_cpu_per_s=$(python3 -c "print(($t1 - $t0) / $hz / 5)")"
  echo "$1 $out (exit $rc)"
  results+=("$1 $out")
}

vexo_round() {
  "$RELAY" --source rtmp://127.0.0.2:19350/live/test --name "$HASH" --port 19352 > "$W/relay.out" 2> "$W/relay.err" &
  local pid=$!
  wait_file "$W/relay.out" || { echo "compare: vexo relay did not start"; stop "$pid"; return; }
  sleep 3  # the pull is under way (and a key frame block is in the store)
  run_load vexo 19352 "$HASH" "$pid"
  stop "$pid"
}

nginx_round() {
  rm -rf "$W/relay"
  nginx_conf "$W/relay" 127.0.0.1:19353 1 "pull rtmp://127.0.0.2:19350/live name=test static;"
  /usr/sbin/nginx -p "$W/relay" -e "$W/relay/error.log" -c "$W/relay/nginx.conf" -g "daemon off;" &
  local master=$!
  wait_file "$W/relay/nginx.pid" || { echo "compare: relay nginx did not start"; stop "$master"; return; }
  local worker
  worker=$(pgrep -P "$master" | head -n 1)
  sleep 3
  run_load nginx 19353 test "$worker"
  stop "$master"
}

echo "== $NPLAYERS players + 1 slow player (16 KiB/s), $SECONDS_MEASURED s measured after 5 s, $ROUNDS rounds"
for r in $(seq "$ROUNDS"); do
  vexo_round
  nginx_round
done

python3 - "${results[@]}" <<'EOF'
import re, statistics, sys
rows = {}
for line in sys.argv[1:]:
    label, rest = line.split(" ", 1)
    kv = dict(re.findall(r"(\w+)=([-0-9.]+)", rest))
    rows.setdefault(label, []).append({k: float(v) for k, v in kv.items()})
def fmt(vals, unit, digits=2):
    return f"{statistics.median(vals):.{digits}f} [{min(vals):.{digits}f}..{max(vals):.{digits}f}] {unit}"
for rs in rows.values():
    for r in rs:
        r["marginal_ms_per_mbit"] = (r["cpu_s"] - r["idle_cpu_per_s"] * r["window_s"]) * 1000 / r["mbit"]
# The built-in server's memory bounds. Per player at most its receive buffer (64 KiB) and one
# block queued with the metadata and codec header at its start (128 KiB blocks, 32 KiB for the
# rest), counted from before the first player joins; beside them the store, which over the
# warm-up and the window keeps every block it cut (one copy of the stream). Over the window,
# once everyone has joined, growth is the store's and at most 2 MiB more: a slow player whose
# stream were buffered would add what it failed to read.
PLAYER_KIB = 64 + 128 + 32
def memory_ok(label, r):
    if label != "vexo":
        return True
    stream_kib_per_s = r["mbit"] * 1e6 / 8 / 1024 / (r["players"] + r["slow"]) / r["window_s"]
    joined = r["hwm_kb"] - r["rss_idle_kb"] <= (r["players"] + r["slow"]) * PLAYER_KIB + stream_kib_per_s * (r["window_s"] + 5)
    steady = r["rss_end_kb"] - r["rss_start_kb"] <= stream_kib_per_s * r["window_s"] + 2048
    return joined and steady
print("== summary: median [min..max] over rounds")
for label, rs in rows.items():
    ok = all(r["errors"] == 0 and r["no_key"] == 0 and r["closed"] == 0 and r["backwards"] == 0 and
             r.get("no_pictures", 0) == 0 and
             memory_ok(label, r) for r in rs)
    print(f"{label:6s} cpu/Mbit {fmt([r['ms_per_mbit'] for r in rs], 'ms', 3)} "
          f"(idle {fmt([r['idle_cpu_per_s'] * 1000 for r in rs], 'ms/s', 1)}; "
          f"above idle {fmt([r['marginal_ms_per_mbit'] for r in rs], 'ms', 3)}); "
          f"delivered {fmt([r['mbit'] / r['window_s'] for r in rs], 'Mbit/s', 1)}; "
          f"join median {fmt([r['join_med_ms'] for r in rs], 'ms', 1)}, worst {max(r['join_max_ms'] for r in rs):.1f} ms; "
          f"largest gap between pictures at a player {fmt([r['gap_max_ms'] for r in rs], 'ms', 1)} "
          f"(players' median {fmt([r['gap_med_ms'] for r in rs], 'ms', 1)}); "
          f"rss end {fmt([r['rss_end_kb'] / 1024 for r in rs], 'MiB', 1)} (start {fmt([r['rss_start_kb'] / 1024 for r in rs], 'MiB', 1)}; "
          f"peak growth per player {fmt([(r['hwm_kb'] - r['rss_idle_kb']) / (r['players'] + r['slow']) for r in rs], 'KiB', 0)}); "
          f"slow player got {fmt([r['slow_kb'] for r in rs], 'KiB', 0)}; checks {'ok' if ok else 'FAILED'}")
if "vexo" in rows and "nginx" in rows:
    v = statistics.median(r["ms_per_mbit"] for r in rows["vexo"])
    n = statistics.median(r["ms_per_mbit"] for r in rows["nginx"])
    print(f"vexo / nginx CPU per delivered Mbit: {v / n:.2f}x")
    v = statistics.median(r["marginal_ms_per_mbit"] for r in rows["vexo"])
    n = statistics.median(r["marginal_ms_per_mbit"] for r in rows["nginx"])
    print(f"vexo / nginx CPU per delivered Mbit above each server's idle load: {v / n:.2f}x")
    v = statistics.median(r["gap_max_ms"] for r in rows["vexo"])
    n = statistics.median(r["gap_max_ms"] for r in rows["nginx"])
    print(f"vexo / nginx largest gap between pictures at a player: {v / n:.2f}x")
    cpu = statistics.median(r["ms_per_mbit"] for r in rows["vexo"]) / statistics.median(
        r["ms_per_mbit"] for r in rows["nginx"])
    join = statistics.median(r["join_med_ms"] for r in rows["vexo"])
    print(f"targets: CPU per Mbit <= 0.8x {'met' if cpu <= 0.8 else 'NOT met'}; "
          f"largest gap <= nginx's {'met' if v <= n else 'NOT met'}; "
          f"join to first key frame < 100 ms {'met' if join < 100 else 'NOT met'} (median {join:.1f} ms)")
EOF
