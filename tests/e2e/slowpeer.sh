#!/usr/bin/env bash
# End-to-end: a slow peer beside an honest seed on loopback (the tracker and query doubles, one
# seeding vexo-peer with a FILM_MIB film). An honest fetch is timed alone; then a fresh fetcher
# listens on a known port and vexo-hostile-peer connects to it in SLOW_MODE (trickle: 4 bytes a
# second; late: one piece every 20 s; mute: never), announcing every block and unchoking. The
# fetch beside it must end complete with a byte-identical copy within FETCH_LIMIT seconds; both
# times, the time to the first 512 KiB beside the slow peer, and the requests the slow peer took
# are printed (bench/peer/hostile.sh measures them on a release build).
# Usage: slowpeer.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: SLOW_MODE (trickle), FILM_MIB (16), FETCH_LIMIT (60).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
SLOW_MODE=${SLOW_MODE:-trickle}
FILM_MIB=${FILM_MIB:-16}
FETCH_LIMIT=${FETCH_LIMIT:-60}

NAME=slowpeer
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

e2e_query
e2e_seed_film

# fetch NAME UID IP PORT: the film into NAME/cache; NAME.time gets the seconds it took. Returns
# the fetcher's status, or 9 when the copy differs from the film.
fetch() {
  local name=$1 st=0
  "$PEER" "${COMMON[@]}" --config "$name/config" --cache "$name/cache" --uid "$2" --bind "$3" --port "$4" \
    --timeout "$FETCH_LIMIT" get "$LINK" > "$name.out" 2> "$name.log" || st=$?
  [ $st = 0 ] || return $st
  cmp -s film.bin "$(head -n 1 "$name.out")" || return 9
  sed -n 's/^complete in \([0-9.]*\) s$/\1/p' "$name.log" | tail -n 1 > "$name.time"
}

fetch alone 5001 127.0.0.11 0 || fail "the fetch alone ended with status $? (9: a different copy)"
T_ALONE=$(cat alone.time)

# The slow peer keeps trying until the fetcher listens, then holds its one link.
"$HOSTILE" --target 127.0.0.12:7012 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes "$SLOW_MODE" \
  --links 1 --sources 127.0.10.1/1 --reconnect-ms 10 --film film.bin > slow-peer.log 2>&1 &
HP=$!
PIDS+=($HP)
fetch beside 5002 127.0.0.12 7012
ST=$?
kill -TERM $HP
wait $HP
cat slow-peer.log
[ -z "${SLOW_SHOW_LOG:-}" ] || { cat beside.log; ls -la beside/cache; for f in beside/cache/*; do cmp film.bin "$f" && echo "$f: the whole film"; done; }
T_BESIDE=$(cat beside.time 2>/dev/null)
# The fetcher's reader says when it has read the first 512 KiB.
T_HEAD=$(sed -n 's/.*first 524288 bytes read after \([0-9.]*\) ms.*/\1/p' beside.log | awk '{printf "%.2f", $1 / 1000}')
[ -n "$T_HEAD" ] || T_HEAD=-
[ $ST = 0 ] || fail "the fetch beside the slow peer ended with status $ST (3: timed out, 9: a different copy)"
grep -q "requests [1-9]" slow-peer.log || echo "slowpeer: note: the slow peer took no request"
echo "slowpeer: fetch beside the $SLOW_MODE peer $T_BESIDE s, first 512 KiB $T_HEAD s (alone $T_ALONE s)"
echo "slowpeer: PASS"
