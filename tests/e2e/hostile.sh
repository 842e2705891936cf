#!/usr/bin/env bash
# End-to-end hostility on loopback: the tracker and query doubles, one seeding vexo-peer with a
# 32 MiB film and an honest fetcher, timed alone; then the same fetch (a fresh fetcher) while
# vexo-hostile-peer holds links in every mode at once (silent, garbage, squatting,
# bad-block-check flood, never-reading, message flood) from many 127.0.x.y source addresses.
# Checks: both copies byte-identical; the fetch under hostility completes within FETCH_LIMIT
# seconds (with CHECK_TIME=1, within twice its time alone plus ALLOW seconds: a speed goal that
# bench/peer/hostile.sh measures on a release build; both times are printed); the seeder's
# peak resident memory stays within MEM_MIB of what it
# held before the hostility and its open descriptors within the hostile link count plus FD_SLACK
# of what it held before.
# Usage: hostile.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: HOSTILE_LINKS (links per mode, default 8), HOSTILE_MODES (default all but idle),
# HOSTILE_SOURCES (source addresses, default 200), HOSTILE_RECONNECT_MS (how soon a closed
# hostile link connects again, default 50), HOSTILE_WARMUP (seconds of hostility before the
# fetch starts, default 1), ALLOW (3), CHECK_TIME (0), FETCH_LIMIT (60), MEM_MIB (192),
# FD_SLACK (64), FILM_MIB (32), FETCH_IP (the fetcher's address under hostility, default
# 127.0.0.12, which the seeder counts as a neighbour; 127.0.20.12 counts as a distant host).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
LINKS=${HOSTILE_LINKS:-8}
MODES=${HOSTILE_MODES:-silent,garbage,squat,badblock,noread,flood}
WARMUP=${HOSTILE_WARMUP:-1}
ALLOW=${ALLOW:-3}
CHECK_TIME=${CHECK_TIME:-0}
FETCH_LIMIT=${FETCH_LIMIT:-60}
SOURCES=${HOSTILE_SOURCES:-200}
RECONNECT_MS=${HOSTILE_RECONNECT_MS:-50}
FETCH_IP=${FETCH_IP:-127.0.0.12}
MEM_MIB=${MEM_MIB:-192}
FD_SLACK=${FD_SLACK:-64}
FILM_MIB=${FILM_MIB:-32}

NAME=hostile
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

# Under AddressSanitizer freed memory waits in a quarantine (256 MiB by default) before it is
# reused, which would read as the seeder's growth; a small one keeps resident memory honest.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16"
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

e2e_query
e2e_seed_film

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$SEEDER/status" 2>/dev/null || echo 0; }
fds() { ls "/proc/$SEEDER/fd" 2>/dev/null | wc -l; }
# fetch NAME UID IP TIMEOUT: the film into NAME/cache; NAME.time gets the seconds it took.
# Returns the fetcher's status, or 9 when the copy differs from the film.
fetch() {
  local name=$1 uid=$2 ip=$3 limit=$4 st=0
  "$PEER" "${COMMON[@]}" --config "$name/config" --cache "$name/cache" --uid "$uid" --bind "$ip" --port 0 \
    --timeout "$limit" get "$LINK" > "$name.out" 2> "$name.log" || st=$?
  [ $st = 0 ] || return $st
  cmp -s film.bin "$(head -n 1 "$name.out")" || return 9
  sed -n 's/^complete in \([0-9.]*\) s$/\1/p' "$name.log" | tail -n 1 > "$name.time"
}

fetch alone 5001 127.0.0.11 120 || fail "the fetch alone ended with status $? (9: a different copy)"
T_ALONE=$(cat alone.time)
[ -n "$T_ALONE" ] || fail "the fetch alone reported no time"
BASE_RSS=$(rss_kib) BASE_FDS=$(fds)
echo "hostile: fetch alone $T_ALONE s; seeder at ${BASE_RSS} KiB resident, $BASE_FDS descriptors"

NMODES=$(echo "$MODES" | tr ',' '\n' | grep -c .)
TOTAL_LINKS=$((LINKS * NMODES))
"$HOSTILE" --target 127.0.0.2:7001 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes "$MODES" \
  --links "$LINKS" --sources "127.0.10.1/$SOURCES" --reconnect-ms "$RECONNECT_MS" > hostile-peer.log 2>&1 &
HP=$!
PIDS+=($HP)
# The seeder's peak resident memory and descriptors while the hostility lasts.
(
  peak_rss=0 peak_fds=0
  while kill -0 $HP 2>/dev/null; do
    r=$(rss_kib) f=$(fds)
    [ "${r:-0}" -gt $peak_rss ] && peak_rss=$r
    [ "${f:-0}" -gt $peak_fds ] && peak_fds=$f
    echo "$peak_rss $peak_fds" > peaks.txt
    sleep 0.1
  done
) &
MON=$!
PIDS+=($MON)
sleep "$WARMUP"
LIMIT=$(awk -v t="$T_ALONE" -v a="$ALLOW" 'BEGIN{printf "%.0f", 2 * t + a + 15}')
[ "$CHECK_TIME" = 1 ] || LIMIT=$FETCH_LIMIT
START_NS=$(date +%s%N)
fetch hostile 5002 "$FETCH_IP" "$LIMIT"
FETCH_ST=$?
T_HOSTILE=$(cat hostile.time 2>/dev/null)
[ -n "$T_HOSTILE" ] || T_HOSTILE=$(awk -v s="$START_NS" -v e="$(date +%s%N)" 'BEGIN{printf "%.2f", (e - s) / 1e9}')
kill -TERM $HP
wait $HP
HP_ST=$?
wait $MON 2>/dev/null
cat hostile-peer.log
read -r PEAK_RSS PEAK_FDS < peaks.txt
echo "hostile: fetch under hostility $T_HOSTILE s (alone $T_ALONE s); seeder peak ${PEAK_RSS} KiB resident" \
     "(+$(( (PEAK_RSS - BASE_RSS) / 1024 )) MiB), $PEAK_FDS descriptors (before: $BASE_FDS; $TOTAL_LINKS hostile links)"
kill -0 $SEEDER 2>/dev/null || fail "the seeder did not survive the hostility"
[ $HP_ST = 0 ] || fail "vexo-hostile-peer ended with status $HP_ST"
[ $FETCH_ST = 0 ] || fail "the fetch under hostility ended with status $FETCH_ST after $T_HOSTILE s (3: timed out, 9: a different copy)"
[ "$CHECK_TIME" != 1 ] || awk -v h="$T_HOSTILE" -v t="$T_ALONE" -v a="$ALLOW" 'BEGIN{exit !(h <= 2 * t + a)}' ||
  fail "the fetch under hostility took $T_HOSTILE s, more than 2 x $T_ALONE s + $ALLOW s"
[ $((PEAK_RSS - BASE_RSS)) -le $((MEM_MIB * 1024)) ] ||
  fail "the seeder's resident memory grew by $(( (PEAK_RSS - BASE_RSS) / 1024 )) MiB (bound $MEM_MIB MiB)"
[ "$PEAK_FDS" -le $((BASE_FDS + TOTAL_LINKS + FD_SLACK)) ] ||
  fail "the seeder held $PEAK_FDS descriptors (bound $BASE_FDS + $TOTAL_LINKS + $FD_SLACK)"
echo "hostile: PASS"
