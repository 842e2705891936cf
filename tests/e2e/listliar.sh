#!/usr/bin/env bash
# End-to-end: peers that lie about the block-hash list beside an honest seed, on loopback (the
# tracker and query doubles, one seeding vexo-peer with a FILM_MIB film, whose list takes two
# pieces). vexo-hostile-peer's list liars connect to the fetcher as seeds of the whole film
# holding its list: they answer requests for the list with made-up bytes (and for the film with
# its own bytes). An honest fetch is timed alone first. Checks: the copy is byte-identical;
# the fetcher never says that the peers' film does not match the link (a list that matches came
# from the honest seed); a list liar whose pieces were told apart is named. Both times are
# printed (bench/peer/hostile.sh measures them on a release build). With ALONE=1 the seeder stops
# once it gave the link and the liars are the fetcher's only peers: the fetch ends with status 3
# and names the list that does not match, not the peers' size alone (theirs is the link's).
# Usage: listliar.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: LIARS (list liar links, default 2), FILM_MIB (52: 208 blocks, a list of two
# pieces), ALONE (0).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
LIARS=${LIARS:-2}
FILM_MIB=${FILM_MIB:-52}

NAME=listliar
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

e2e_query
e2e_seed_film

if [ "${ALONE:-0}" = 1 ]; then
  kill -TERM "$SEEDER"
  wait "$SEEDER"
  "$HOSTILE" --target 127.0.0.12:7002 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes badlist \
    --links "$LIARS" --sources 127.0.10.1/"$LIARS" --reconnect-ms 20 --film film.bin > hostile-peer.log 2>&1 &
  HP=$!
  PIDS+=($HP)
  e2e_wait_blocking_term $HP "$HOSTILE"
  st=0
  "$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 7002 \
    --timeout 60 get "$LINK" > fetch.out 2> fetch.log || st=$?
  kill -TERM $HP
  wait $HP
  grep "does not match\|timed out\|ended after" fetch.log | head -n 3
  [ $st = 3 ] || fail "beside the list liars alone the fetch ended with status $st"
  grep -q "the block-hash list they gave does not hash to its id" fetch.log || fail "the fetcher did not name the list"
  ! grep -q "their size is not" fetch.log || fail "the fetcher blamed the peers' size: $(grep -m1 "their size is not" fetch.log)"
  echo "listliar: PASS"
  exit 0
fi

st=0
"$PEER" "${COMMON[@]}" --config a/config --cache a/cache --uid 5001 --bind 127.0.0.11 --port 0 \
  --timeout 120 get "$LINK" > alone.out 2> alone.log || st=$?
[ $st = 0 ] || fail "the fetch alone ended with status $st"
cmp -s film.bin "$(head -n 1 alone.out)" || fail "the copy fetched alone differs from the film"
T_ALONE=$(sed -n 's/^complete in \([0-9.]*\) s$/\1/p' alone.log | tail -n 1)

# The liars try the fetcher's listener from the start (refused until it listens), so they are
# linked before the honest seed is found through the tracker.
"$HOSTILE" --target 127.0.0.12:7002 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes badlist \
  --links "$LIARS" --sources 127.0.10.1/"$LIARS" --reconnect-ms 20 --film film.bin > hostile-peer.log 2>&1 &
HP=$!
PIDS+=($HP)
# Running, it blocks SIGTERM (it takes it as its stop): the fetch starts once it does.
e2e_wait_blocking_term $HP "$HOSTILE"
st=0
"$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 7002 \
  --timeout 120 get "$LINK" > fetch.out 2> fetch.log || st=$?
kill -TERM $HP
wait $HP
HP_ST=$?
cat hostile-peer.log
T_BESIDE=$(sed -n 's/^complete in \([0-9.]*\) s$/\1/p' fetch.log | tail -n 1)
echo "listliar: fetch beside the list liars ${T_BESIDE:--} s (alone $T_ALONE s)"
[ $st = 0 ] || fail "the fetch ended with status $st"
cmp -s film.bin "$(head -n 1 fetch.out)" || fail "the copy differs from the film"
[ $HP_ST = 0 ] || fail "vexo-hostile-peer ended with status $HP_ST"
! grep -q "does not match" fetch.log || fail "the fetcher took the liars' list for another film: $(grep -m1 "does not match" fetch.log)"
LIES=$(sed -n 's/.* lies \([0-9]*\) .*/\1/p' hostile-peer.log)
if [ "${LIES:-0}" -gt 0 ]; then
  grep -q "sent a wrong piece of the block-hash list" fetch.log || fail "the fetcher never named a list liar"
  grep "sent a wrong piece of the block-hash list" fetch.log | head -n 2
else
  echo "listliar: note: the liars were asked for no piece of the list"
fi
echo "listliar: PASS"
