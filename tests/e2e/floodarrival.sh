#!/usr/bin/env bash
# End-to-end: request flooders that arrive with the honest fetcher, on loopback (the tracker and
# query doubles, a seeding vexo-peer with a FILM_MIB film, fresh for each fetch). An honest
# fetcher from a distant address is timed alone; then, at a fresh seed, 200 never-reading request
# flooders (vexo-hostile-peer, 200 source addresses) open their links the moment the tracker
# answers the fetcher's announce (a watcher of the tracker's trace signals them), so they and
# the fetcher reach the seed within the same millisecond or so, before the seed could have told
# any of them apart. Checks: both copies byte-identical; the honest fetcher is never refused
# ("refused us": it would wait many seconds before trying again); with
# CHECK_TIME=1, the fetch beside the flooders takes at most twice its time alone plus ALLOW
# seconds (bench/peer/hostile.sh measures that on a release build; both times are printed).
# Usage: floodarrival.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: FILM_MIB (16), FLOODERS (200), FLOOD_MODE (noread: vexo-hostile-peer's mode of
# the flooders; ask sends its handshake, interest, an unchoke and requests for block 0 in its
# first write, askafter the same once the seed has answered its handshake, askapart as askafter
# with the interest and unchoke in a write of their own before the requests), DELAY_US (0: how long
# after the tracker's answer the flooders start), CHECK_TIME (0), ALLOW (1), FETCH_LIMIT (60),
# FETCH_IP (127.0.20.12, an address the seed counts as distant), FETCHERS (1, or 2: a second
# honest fetcher from FETCH_IP2, 127.0.20.13, starts with the first; the flood follows the first
# one's announce; the time beside is the slower fetch's), FLOOD_CPUS (the cores the flooders run
# on, for taskset; default: wherever this script runs).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
FILM_MIB=${FILM_MIB:-16}
FLOODERS=${FLOODERS:-200}
FLOOD_MODE=${FLOOD_MODE:-noread}
DELAY_US=${DELAY_US:-0}
CHECK_TIME=${CHECK_TIME:-0}
ALLOW=${ALLOW:-1}
FETCH_LIMIT=${FETCH_LIMIT:-60}
FETCH_IP=${FETCH_IP:-127.0.20.12}
FETCHERS=${FETCHERS:-1}
FETCH_IP2=${FETCH_IP2:-127.0.20.13}

NAME=floodarrival
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin
e2e_query
# The film's link, from a seeding peer stopped at once (each round seeds afresh).
"$PEER" "${COMMON[@]}" --config l/config --cache l/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed film.bin > l.out 2> l.log &
SP=$!
for _ in $(seq 600); do [ -s l.out ] && break; sleep 0.1; done
kill -TERM $SP
wait $SP
LINK=$(head -n 1 l.out)
[ -n "$LINK" ] || fail "the seeder printed no link"
HASH=$(echo "$LINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
HEX=$(e2e_hex "$LINK")
IDS=$("$PEER" --uid 4001 peerid)

# round NAME FLOOD: a fresh seed and tracker, then the fetch (beside the flooders when FLOOD is
# 1). NAME.time gets the seconds the fetch took; returns the fetcher's status, 9 for a copy that
# differs, 8 when it was refused, 7 when the seed never logged on to the tracker.
round() {
  local name=$1 flood=$2 st=0 seed tracker watcher hp=""
  "$PEER" "${COMMON[@]}" --config "$name-seed/config" --cache "$name-seed/cache" --uid 4001 --bind 127.0.0.2 \
    --port 7001 seed film.bin > "$name-seed.out" 2> "$name-seed.log" &
  seed=$!
  PIDS+=($seed)
  for _ in $(seq 600); do [ -s "$name-seed.out" ] && break; sleep 0.1; done
  mkfifo "$name.go" "$name.trace"
  # The watcher passes the tracker's trace on to its log, notes when the seed has logged on (a
  # seed that has not yet serves nothing for seconds) and, at the fetcher's first announce,
  # signals the flooders (a byte down their start pipe).
  python3 -c '
import os, sys, time
go, delay = sys.argv[1], float(sys.argv[2]) / 1e6
fired = False
with open(sys.argv[3], "w") as log:
    for line in open(sys.argv[4]):
        if "logon of uid 4001" in line:
            open(sys.argv[4] + ".seed", "w").close()
        if not fired and "announce of uid 5002" in line:
            if delay > 0:
                time.sleep(delay)
            fd = os.open(go, os.O_RDWR)
            os.write(fd, b"x")
            os.close(fd)
            fired = True
        log.write(line)
        log.flush()' "$name.go" "$DELAY_US" "$name-tracker.log" "$name.trace" &
  watcher=$!
  PIDS+=($watcher)
  "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --trace --seed "$HEX,$IDS,127.0.0.2,7001" 2> "$name.trace" &
  tracker=$!
  PIDS+=($tracker)
  if [ "$flood" = 1 ]; then
    ${FLOOD_CPUS:+taskset -c "$FLOOD_CPUS"} "$HOSTILE" --target 127.0.0.2:7001 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes "$FLOOD_MODE" \
      --links "$FLOODERS" --sources "127.0.10.1/$FLOODERS" --reconnect-ms 50 --start-on "$name.go" > "$name-flood.log" 2>&1 &
    hp=$!
    PIDS+=($hp)
  fi
  for _ in $(seq 300); do [ -e "$name.trace.seed" ] && break; sleep 0.05; done
  [ -e "$name.trace.seed" ] || return 7
  sleep 0.3
  local second="" st2=0
  if [ "$FETCHERS" = 2 ]; then
    "$PEER" "${COMMON[@]}" --config "$name-2/config" --cache "$name-2/cache" --uid 5003 \
      --bind "$FETCH_IP2" --port 0 --timeout "$FETCH_LIMIT" get "$LINK" > "$name-2.out" 2> "$name-2.log" &
    second=$!
    PIDS+=($second)
  fi
  "$PEER" "${COMMON[@]}" --config "$name/config" --cache "$name/cache" --uid 5002 \
    --bind "$FETCH_IP" --port 0 --timeout "$FETCH_LIMIT" get "$LINK" > "$name.out" 2> "$name.log" || st=$?
  [ -z "$second" ] || wait "$second" || st2=$?
  if [ -n "$hp" ]; then
    kill -TERM $hp
    wait $hp
    cat "$name-flood.log"
  fi
  kill -TERM $seed $tracker
  wait $seed $tracker $watcher 2>/dev/null
  sed -n 's/^complete in \([0-9.]*\) s$/\1/p' "$name.log" | tail -n 1 > "$name.time"
  if [ -n "$second" ]; then
    # The slower fetch's time.
    sed -n 's/^complete in \([0-9.]*\) s$/\1/p' "$name-2.log" | tail -n 1 >> "$name.time"
    sort -g "$name.time" | tail -n 1 > "$name.time.max"
    mv "$name.time.max" "$name.time"
  fi
  [ $st = 0 ] || return $st
  [ $st2 = 0 ] || return $st2
  cmp -s film.bin "$(head -n 1 "$name.out")" || return 9
  [ -z "$second" ] || cmp -s film.bin "$(head -n 1 "$name-2.out")" || return 9
  ! grep -q "refused us" "$name.log" || return 8
  [ -z "$second" ] || ! grep -q "refused us" "$name-2.log" || return 8
  return 0
}

round alone 0 || fail "the fetch alone ended with status $? (9: a different copy)"
round beside 1
ST=$?
T_ALONE=$(cat alone.time) T_BESIDE=$(cat beside.time)
echo "floodarrival: fetch beside $FLOODERS arriving flooders ${T_BESIDE:--} s (alone $T_ALONE s)"
[ $ST != 8 ] || fail "the seed refused an honest fetcher: $(grep -h -m1 "refused us" beside.log beside-2.log 2>/dev/null | head -n 1)"
[ $ST = 0 ] || fail "the fetch beside the flooders ended with status $ST (3: timed out, 9: a different copy)"
[ "$CHECK_TIME" != 1 ] || awk -v h="$T_BESIDE" -v t="$T_ALONE" -v a="$ALLOW" 'BEGIN{exit !(h <= 2 * t + a)}' ||
  fail "the fetch beside the flooders took $T_BESIDE s, more than 2 x $T_ALONE s + $ALLOW s"
echo "floodarrival: PASS"
