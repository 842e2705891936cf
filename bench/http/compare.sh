#!/usr/bin/env bash
# Side by side on loopback, inside a private network namespace (127.0.0.K only):
#  1. downloads of a 1 GiB file from nginx (sendfile on): vexo-fetch as shipped (one connection),
#     vexo-fetch -n 4, curl (its plain single-connection download) and aria2c -x4 -s4 -k1M;
#  2. the same four from an nginx with limit_rate 1m per connection, over a 32 MiB file;
#  3. range serving: wrk asking random 256 KiB ranges of the 1 GiB file from vexo-http-serve
#     (civetweb, the local file server) and from nginx.
# Rounds are interleaved; every downloaded file is compared with the served one (cmp) and every
# wrk answer must be a 206 of the asked length. Prints median [min..max] per tool.
# Usage: bench/http/compare.sh BUILD_DIR [ROUNDS] [BIG_MIB] [SMALL_MIB]
#   BUILD_DIR: a build (release for figures) with apps/vexo-fetch/vexo-fetch and bench/vexo-http-serve.
set -euo pipefail

BUILD=$(cd "${1:?usage: compare.sh BUILD_DIR [ROUNDS] [BIG_MIB]}" && pwd)
ROUNDS=${2:-3}
BIG_MIB=${3:-1024}
SMALL_MIB=${4:-32}
FETCH=$BUILD/apps/vexo-fetch/vexo-fetch
SERVE=$BUILD/bench/vexo-http-serve
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VEXO_BENCH_NETNS:-}" ]; then
  # The peers are installed by this script (they are benchmark tools, not build dependencies).
  missing=()
  for p in nginx:nginx curl:curl aria2c:aria2 wrk:wrk cmp:diffutils bc:bc; do
    command -v "${p%%:*}" >/dev/null || missing+=("${p#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  exec unshare --net -- env VEXO_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

for f in "$FETCH" "$SERVE"; do
  [ -x "$f" ] || { echo "compare.sh: $f is missing (build vexo-fetch and vexo-http-serve)"; exit 2; }
done

WORK=$(mktemp -d /tmp/vexo-http-bench-XXXXXX)
chmod 755 "$WORK"
cleanup() {
  [ -f "$WORK/nginx/nginx.pid" ] && kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null || true
  [ -n "${SERVE_PID:-}" ] && kill "$SERVE_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/out" "$WORK/home"
echo "== making the files ($BIG_MIB MiB and $SMALL_MIB MiB of random bytes)"
head -c $((BIG_MIB * 1048576)) /dev/urandom > "$WORK/www/big.bin"
head -c $((SMALL_MIB * 1048576)) "$WORK/www/big.bin" > "$WORK/www/small.bin"
chmod 644 "$WORK/www/"*

NGINX_USER=""
[ "$(id -u)" -eq 0 ] && NGINX_USER="user root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$NGINX_USER
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.7:8080; root $WORK/www; }
  server { listen 127.0.0.7:8081; root $WORK/www; limit_rate 1m; }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx"
"$SERVE" "$WORK/www" 9890 2>"$WORK/serve.log" &
SERVE_PID=$!
sleep 0.5

RESULTS=$WORK/results.txt
: > "$RESULTS"

now() { date +%s.%N; }

# run_tool MODE TOOL URL FILE: one timed download, checked byte for byte.
run_tool() {
  local mode=$1 tool=$2 url=$3 file=$4 out t0 t1
  rm -rf "$WORK/out"/* "$WORK/home/Library/Caches"/*
  t0=$(now)
  case $tool in
    vexo-fetch) out=$("$FETCH" --home "$WORK/home" --quiet "$url") ;;
    vexo-fetch-n4) out=$("$FETCH" --home "$WORK/home" --quiet -n 4 "$url") ;;
    curl) curl -s -f -o "$WORK/out/f" "$url"; out=$WORK/out/f ;;
    aria2c) aria2c -q -x4 -s4 -k1M --allow-overwrite=true -d "$WORK/out" -o f "$url"; out=$WORK/out/f ;;
  esac
  t1=$(now)
  if ! cmp -s "$out" "$WORK/www/$file"; then
    echo "compare.sh: $tool ($mode) gave a file that differs from the served one"
    exit 1
  fi
  echo "$mode $tool $(echo "$t1 - $t0" | bc -l) $(stat -c %s "$WORK/www/$file")" >> "$RESULTS"
}

TOOLS=(vexo-fetch vexo-fetch-n4 curl aria2c)
for mode in unthrottled limit_rate_1m; do
  if [ $mode = unthrottled ]; then url=http://127.0.0.7:8080/big.bin; file=big.bin; else url=http://127.0.0.7:8081/small.bin; file=small.bin; fi
  echo "== downloads, $mode ($file), $ROUNDS rounds"
  for ((r = 0; r < ROUNDS; r++)); do
    # Each round starts with another tool, so no tool always runs first.
    for ((k = 0; k < ${#TOOLS[@]}; k++)); do
      tool=${TOOLS[$(((k + r) % ${#TOOLS[@]}))]}
      run_tool $mode "$tool" "$url" "$file"
      tail -n 1 "$RESULTS"
    done
  done
done

echo "== range serving: wrk, 2 threads, 8 connections, 5 s, random 256 KiB ranges, $ROUNDS rounds"
export RANGE_FILE_SIZE=$((BIG_MIB * 1048576))
for ((r = 0; r < ROUNDS; r++)); do
  for server in civetweb nginx; do
    if [ $server = civetweb ]; then url=http://127.0.0.1:9890/big.bin; else url=http://127.0.0.7:8080/big.bin; fi
    text=$(wrk -t2 -c8 -d5s -s "$HERE/range.lua" "$url")
    bad=$(echo "$text" | awk '/^bad_answers/ {print $2}')
    rps=$(echo "$text" | awk '/^Requests\/sec/ {print $2}')
    errs=$(echo "$text" | awk '/Non-2xx|Socket errors/ {print}')
    if [ "${bad:-1}" != 0 ] || [ -n "$errs" ]; then
      echo "compare.sh: $server gave wrong answers: bad=$bad $errs"
      exit 1
    fi
    echo "wrk $server $rps" | tee -a "$RESULTS"
  done
done

echo
echo "== results: median [min..max]"
python3 - "$RESULTS" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    p = line.split()
    if p[0] == "wrk":
        rows.setdefault(("range serving", p[1]), []).append((float(p[2]), None))
    else:
        rows.setdefault((p[0], p[1]), []).append((float(p[2]), int(p[3])))
def fmt(v):
    return "%.2f [%.2f..%.2f]" % (statistics.median(v), min(v), max(v))
print("%-14s %-14s %-28s %s" % ("case", "tool", "seconds", "MiB/s"))
for (mode, tool), vals in rows.items():
    if mode == "range serving":
        rps = [v for v, _ in vals]
        print("%-14s %-14s %-28s %s" % (mode, tool, "-", "requests/s " + fmt(rps) + "  (x 0.25 MiB)"))
    else:
        secs = [v for v, _ in vals]
        rates = [n / 1048576 / v for v, n in vals]
        print("%-14s %-14s %-28s %s" % (mode, tool, fmt(secs), fmt(rates)))
PY
