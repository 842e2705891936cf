#!/usr/bin/env bash
# End-to-end swarm whose peer links are reliable-UDP streams: the tracker and query doubles, one
# seed and fetchers, each its own vexo-peer process started with --udx. Films of 1, 262145 and
# 6 MiB + 1 bytes (2 MiB + 1 through the relay). Without options one fetcher is killed mid-transfer
# (the seed's stream to it must end with the transport's time-out) and resumes. Every fetcher must
# end with byte-identical files, and the traces must show that every link was a stream (no TCP
# connect was made).
# Usage: udxswarm.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE RELAY_DOUBLE [--encrypt] [--relay]
#   --encrypt  enciphered streams
#   --relay    the seed is reached through the seeded relay double at 5 % loss and 50 ms
#              one-way delay (one fetcher); the relay forwards UDP only, so a link that fell
#              back to TCP would never reach the seed
# Runs only inside a private network namespace (as ctest does under scripts/test.sh); when
# started elsewhere as root it makes one itself, otherwise it is skipped (exit 77).
set -u
ARGS=("$@")
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") RELAY=$(realpath "$4")
shift 4
ENCRYPT=0 VIARELAY=0
for a in "$@"; do
  case $a in
    --encrypt) ENCRYPT=1 ;;
    --relay) VIARELAY=1 ;;
  esac
done

NAME=udxswarm
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "${ARGS[@]}"

e2e_udx_films "$ENCRYPT"
if [ $VIARELAY = 1 ]; then head -c 2097153 /dev/urandom > f3.bin; else head -c 6291457 /dev/urandom > f3.bin; fi

e2e_query
e2e_seed_three

SEEDADDR=127.0.0.2,7001
if [ $VIARELAY = 1 ]; then
  "$RELAY" --listen 127.0.0.30:7001 --target 127.0.0.2:7001 --seed 7 --loss 0.05 --delay 50 > relay.log 2>&1 &
  PIDS+=($!)
  RELAYPID=$!
  SEEDADDR=127.0.0.30,7001
fi

# Announcers are listed with NAT type 1 (a public address), so fetchers link to each other
# directly too.
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --announcer-nat 1 \
  --seed "$(e2e_hex "$L1"),$IDA,$SEEDADDR" --seed "$(e2e_hex "$L2"),$IDA,$SEEDADDR" \
  --seed "$(e2e_hex "$L3"),$IDA,$SEEDADDR" > tracker.log 2>&1 &
PIDS+=($!)
sleep 0.3

fetch() {  # fetch NAME UID IP
  exec "$PEER" "${COMMON[@]}" --config "$1/config" --cache "$1/cache" --uid "$2" --bind "$3" --port "$4" \
    --timeout 150 get "$L1" "$L2" "$L3" > "$1.out" 2>> "$1.log"
}
FETCHERS=(f1)
fetch f1 5001 127.0.0.11 7011 &
P1=$!
WAIT=($P1)
if [ $VIARELAY = 0 ]; then
  FETCHERS+=(f2)
  fetch f2 5002 127.0.0.12 7012 &
  P2=$!
  PIDS+=($P2)
fi
if [ $VIARELAY = 0 ] && [ $ENCRYPT = 0 ]; then
  # Fetcher 2 dies mid-transfer (its whole process, nothing said on the wire): the seed's stream
  # to it ends with the transport's time-out (error 3) some 10 s later. Then it comes back and
  # resumes.
  e2e_kill_between f2.log $P2 20 90 || fail "fetcher 2 was not caught between 20 and 90 %"
  echo "udxswarm: fetcher 2 killed at $KILLED_AT %"
  t0=$(date +%s)
  for _ in $(seq 250); do grep -q "peer 5002: reliable-UDP stream closed (error 3)" seedA.log && break; sleep 0.1; done
  grep -q "peer 5002: reliable-UDP stream closed (error 3)" seedA.log || fail "the seed's stream to the killed fetcher did not time out"
  echo "udxswarm: the seed's stream to fetcher 2 timed out after about $(( $(date +%s) - t0 )) s"
  fetch f2 5002 127.0.0.12 7012 &
  P2=$!
  PIDS+=($P2)
fi
[ $VIARELAY = 0 ] && WAIT+=($P2)
PIDS+=("${WAIT[@]}")
for p in "${WAIT[@]}"; do wait "$p" || fail "a fetcher ended with status $?"; done

e2e_check_films 3 "${FETCHERS[@]}"
for n in "${FETCHERS[@]}"; do
  mode=plain
  [ $ENCRYPT = 1 ] && mode=enciphered
  grep -q "reliable-UDP stream to .* ($mode)" $n.log || fail "$n opened no $mode reliable-UDP stream"
  grep -q "connecting to" $n.log && fail "$n made a TCP connect"
done
grep -q "accepted reliable-UDP stream" seedA.log || fail "the seed accepted no reliable-UDP stream"
grep -q "connecting to" seedA.log && fail "the seed made a TCP connect"
streams=$(cat ./*.log | grep -c "reliable-UDP stream to")
if [ $VIARELAY = 1 ]; then
  kill -TERM $RELAYPID
  wait $RELAYPID 2>/dev/null
  grep -q "lost [1-9]" relay.log || fail "the relay lost nothing"
  echo "udxswarm: relay $(grep '^to target' relay.log)"
fi
echo "udxswarm: PASS ($streams reliable-UDP streams opened)"
