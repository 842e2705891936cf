#!/usr/bin/env bash
# End-to-end: peers that cannot keep up beside an honest seed on loopback (the tracker and query
# doubles, one seeding vexo-peer with a FILM_MIB film). An honest fetch is timed alone, then
# beside the slow peers of SLOW_MODE:
#   trickle, late, mute: SLOW_PEERS vexo-hostile-peer links (each its own address and user id)
#     connect to a fresh fetcher listening on a known port, announce every block and unchoke,
#     then answer requests SLOW_RATE bytes a second (trickle), one piece every 20 s (late) or
#     never (mute), heeding no cancel;
#   seed: a second seeding vexo-peer, listed before the honest one, behind a 64 kbit/s link with
#     a 96 KiB queue (the kernel's shaper on its loopback address, both directions);
#   vanish: the honest seed and a second one each behind a SEED_RATE link; once the fetch holds
#     VANISH_AT % of the film every packet to and from the second one is dropped (no reset;
#     VANISH_AT=never: both stay). The time alone is the honest seed's alone from the start.
# With SLOW_UDX=1 every peer links over reliable UDP (the hostile modes speak TCP only). The fetch
# beside the slow peers must end complete with a byte-identical copy within FETCH_LIMIT seconds;
# both times and the time to the first 512 KiB beside them are printed (bench/peer/hostile.sh
# measures them on a release build). SLOW_ALONE=0 leaves out the fetch alone.
# Usage: slowpeer.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: SLOW_MODE (trickle), SLOW_PEERS (1), SLOW_RATE (4), SLOW_UDX (0), SLOW_ALONE (1),
#   SEED_RATE (40mbit), VANISH_AT (33), FILM_MIB (16), FETCH_LIMIT (60).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
SLOW_MODE=${SLOW_MODE:-trickle}
SLOW_PEERS=${SLOW_PEERS:-1}
SLOW_RATE=${SLOW_RATE:-4}
SLOW_UDX=${SLOW_UDX:-0}
SLOW_ALONE=${SLOW_ALONE:-1}
SEED_RATE=${SEED_RATE:-40mbit}
VANISH_AT=${VANISH_AT:-33}
FILM_MIB=${FILM_MIB:-16}
FETCH_LIMIT=${FETCH_LIMIT:-60}

NAME=slowpeer
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
PEERID=()
TRANSPORT="TCP"
if [ "$SLOW_UDX" = 1 ]; then
  COMMON+=(--udx)
  PEERID=(--udx)
  TRANSPORT="reliable UDP"
fi
case $SLOW_MODE in
  trickle | late | mute)
    [ "$SLOW_UDX" = 1 ] && fail "the hostile peer speaks TCP only: no SLOW_UDX with $SLOW_MODE"
    LABEL="$SLOW_PEERS $SLOW_MODE peers"
    [ "$SLOW_PEERS" = 1 ] && LABEL="the $SLOW_MODE peer"
    [ "$SLOW_MODE" = trickle ] && [ "$SLOW_RATE" != 4 ] && LABEL+=" at $SLOW_RATE B/s"
    ;;
  seed) LABEL="a seed behind 64 kbit/s over $TRANSPORT" ;;
  vanish)
    LABEL="a seed vanishing at $VANISH_AT % over $TRANSPORT"
    [ "$VANISH_AT" = never ] && LABEL="a second seed over $TRANSPORT"
    ;;
  *) fail "unknown SLOW_MODE $SLOW_MODE" ;;
esac
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

# The kernel's shaper on loopback, for the modes with a second seed: a class per shaped address,
# everything else unshaped.
shape() {  # shape CLASS IP RATE [QUEUE_BYTES]
  tc class add dev lo parent 1: classid "1:$1" htb rate "$3" ceil "$3" || return 1
  [ -z "${4:-}" ] || tc qdisc add dev lo parent "1:$1" bfifo limit "$4" || return 1
  tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip src "$2/32" flowid "1:$1" &&
    tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip dst "$2/32" flowid "1:$1"
}
if [ "$SLOW_MODE" = seed ] || [ "$SLOW_MODE" = vanish ]; then
  command -v tc > /dev/null && command -v iptables > /dev/null || {
    echo "slowpeer: tc or iptables missing; skipped"
    exit 77
  }
  tc qdisc add dev lo root handle 1: htb default 1 && tc class add dev lo parent 1: classid 1:1 htb rate 10gbit ||
    fail "the kernel's shaper (htb) cannot be set up"
  if [ "$SLOW_MODE" = seed ]; then
    shape 13 127.0.0.3 64kbit 98304 || fail "cannot shape the second seed's link"
  else
    shape 12 127.0.0.2 "$SEED_RATE" && shape 13 127.0.0.3 "$SEED_RATE" || fail "cannot shape the seeds' links"
  fi
fi

e2e_query
COMMON+=(--quiet)
e2e_seed_film
TRACKER_PID=${PIDS[-1]}
if [ "$SLOW_MODE" = seed ] || [ "$SLOW_MODE" = vanish ]; then
  "$PEER" "${COMMON[@]}" --config b/config --cache b/cache --uid 4002 --bind 127.0.0.3 --port 7003 \
    seed film.bin > b.out 2> seedB.log &
  PIDS+=($!)
  for _ in $(seq 600); do [ -s b.out ] && break; sleep 0.1; done
  [ "$(head -n 1 b.out)" = "$LINK" ] || fail "the second seed printed another link"
fi

# fetch NAME UID IP PORT [ARGS]: the film into NAME/cache; NAME.time gets the seconds it took.
# Returns the fetcher's status, or 9 when the copy differs from the film.
fetch() {
  local name=$1 uid=$2 ip=$3 port=$4 st=0
  shift 4
  "$PEER" "${COMMON[@]}" "$@" --config "$name/config" --cache "$name/cache" --uid "$uid" --bind "$ip" --port "$port" \
    --timeout "$FETCH_LIMIT" get "$LINK" > "$name.out" 2> "$name.log" || st=$?
  [ $st = 0 ] || return $st
  cmp -s film.bin "$(head -n 1 "$name.out")" || return 9
  sed -n 's/^complete in \([0-9.]*\) s$/\1/p' "$name.log" | tail -n 1 > "$name.time"
}

T_ALONE=-
if [ "$SLOW_ALONE" = 1 ]; then
  fetch alone 5001 127.0.0.11 0 || fail "the fetch alone ended with status $? (9: a different copy)"
  T_ALONE=$(cat alone.time)
  echo "slowpeer: alone $T_ALONE s"
fi

DETAIL=""
case $SLOW_MODE in
  trickle | late | mute)
    # The slow peers keep trying until the fetcher listens, then each holds its one link.
    "$HOSTILE" --target 127.0.0.12:7012 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes "$SLOW_MODE" \
      --links "$SLOW_PEERS" --sources "127.0.10.1/$SLOW_PEERS" --trickle-rate "$SLOW_RATE" --reconnect-ms 10 \
      --film film.bin > slow-peer.log 2>&1 &
    HP=$!
    PIDS+=($HP)
    fetch beside 5002 127.0.0.12 7012
    ST=$?
    kill -TERM $HP
    wait $HP
    cat slow-peer.log
    grep -q "requests [1-9]" slow-peer.log || echo "slowpeer: note: no slow peer took a request"
    ;;
  seed | vanish)
    # The tracker lists the second seed first from now on.
    kill "$TRACKER_PID" 2> /dev/null
    wait "$TRACKER_PID" 2> /dev/null
    "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --seed "$HEX,$("$PEER" "${PEERID[@]}" --uid 4002 peerid),127.0.0.3,7003" \
      --seed "$HEX,$("$PEER" "${PEERID[@]}" --uid 4001 peerid),127.0.0.2,7001" > tracker2.log 2>&1 &
    PIDS+=($!)
    sleep 0.3
    if [ "$SLOW_MODE" = seed ] || [ "$VANISH_AT" = never ]; then
      fetch beside 5002 127.0.0.12 7012
      ST=$?
    else
      # Progress lines (no --quiet) tell when the fetch holds VANISH_AT %.
      LOUD=()
      for a in "${COMMON[@]}"; do [ "$a" = --quiet ] || LOUD+=("$a"); done
      COMMON=("${LOUD[@]}")
      fetch beside 5002 127.0.0.12 7012 &
      FP=$!
      re=$'(^|.*[\r\n]) *([0-9]+)(\\.[0-9]*)? %'
      AT=""
      exec {nap}<> <(:)
      for ((i = 0; i < 15000; i++)); do
        text=
        [ -r beside.log ] && { IFS= read -r -d '' text < beside.log || true; }
        if [[ $text =~ $re ]] && [ "$((10#${BASH_REMATCH[2]}))" -ge "$VANISH_AT" ]; then
          AT=${BASH_REMATCH[2]}
          break
        fi
        kill -0 $FP 2> /dev/null || break
        read -r -t 0.01 -u "$nap" _ || true
      done
      exec {nap}>&-
      iptables -I INPUT -s 127.0.0.3 -j DROP && iptables -I INPUT -d 127.0.0.3 -j DROP ||
        fail "cannot drop the second seed's packets"
      [ -n "$AT" ] && DETAIL=" (gone at $AT %)"
      wait $FP
      ST=$?
      [ -n "$AT" ] || fail "the fetch ended (status $ST) before it held $VANISH_AT %"
    fi
    ;;
esac
[ -z "${SLOW_SHOW_LOG:-}" ] || { cat beside.log; ls -la beside/cache; for f in beside/cache/*; do cmp film.bin "$f" && echo "$f: the whole film"; done; }
T_BESIDE=$(cat beside.time 2>/dev/null)
# The fetcher's reader says when it has read the first 512 KiB.
T_HEAD=$(tr '\r' '\n' < beside.log | sed -n 's/.*first 524288 bytes read after \([0-9.]*\) ms.*/\1/p' | awk '{printf "%.2f", $1 / 1000}')
[ -n "$T_HEAD" ] || T_HEAD=-
[ $ST = 0 ] || fail "the fetch beside $LABEL ended with status $ST (3: timed out, 9: a different copy)"
echo "slowpeer: fetch beside $LABEL$DETAIL $T_BESIDE s, first 512 KiB $T_HEAD s (alone $T_ALONE s)"
echo "slowpeer: PASS"
