#!/usr/bin/env bash
# End-to-end wrong data on loopback: the tracker and query doubles, one seeding vexo-peer with a
# film and an honest fetcher that listens for peers; vexo-hostile-peer's liars connect to the
# fetcher as seeds of the whole film and answer every request with made-up bytes.
# Checks: the copy is byte-identical; the fetcher names a liar as the sender of wrong data and
# drops it; the liars' later links are refused (their made-up pieces stop early). Then the seeder
# goes and a fetcher that knows the film's block-hash table meets the liars alone: it ends at its
# time-out saying that the peers that had the film sent damaged data and were dropped.
# Usage: wrongdata.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: LIARS (liar links, default 4), FILM_MIB (16).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
LIARS=${LIARS:-4}
FILM_MIB=${FILM_MIB:-16}

NAME=wrongdata
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

e2e_query
e2e_seed_film

# The liars try the fetcher's listener from the start (refused until it listens).
"$HOSTILE" --target 127.0.0.12:7002 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes liar \
  --links "$LIARS" --sources 127.0.10.1/"$LIARS" --reconnect-ms 100 > hostile-peer.log 2>&1 &
HP=$!
PIDS+=($HP)
# The fetch starts once the liars run: on a loaded machine a sanitized vexo-hostile-peer can take
# longer to start than the whole fetch from the honest seeder (no liar would be named, and the
# stop below would kill it before it takes SIGTERM as its stop). Running, it blocks SIGTERM; the
# shell's child may block it for a moment before it becomes the program, so the program counts too.
e2e_wait_blocking_term $HP "$HOSTILE"
st=0
"$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 7002 \
  --timeout 120 get "$LINK" > fetch.out 2> fetch.log || st=$?
# The liars alone: the seeder goes; the same fetcher (its configuration holds the film's
# block-hash table) fetches into another cache.
kill -TERM "$SEEDER"
wait "$SEEDER" 2>/dev/null
st2=0
"$PEER" "${COMMON[@]}" --config f/config --cache f2/cache --uid 5002 --bind 127.0.0.12 --port 7002 \
  --timeout 12 get "$LINK" > fetch2.out 2> fetch2.log || st2=$?
kill -TERM $HP
wait $HP
HP_ST=$?
cat hostile-peer.log
sed -n 's/^\(complete in .*\)$/wrongdata: fetch \1/p' fetch.log | tail -n 1
[ $st = 0 ] || fail "the fetch ended with status $st"
cmp -s film.bin "$(head -n 1 fetch.out)" || fail "the copy differs from the film"
[ $HP_ST = 0 ] || fail "vexo-hostile-peer ended with status $HP_ST"
grep -q "sent wrong data for block .*: dropped, not taken again" fetch.log ||
  fail "the fetcher never named a liar"
grep "sent wrong data" fetch.log | head -n 3
[ $st2 = 3 ] || fail "the fetch from the liars alone ended with status $st2, not 3"
grep -q "the peers that had the film sent damaged data and were dropped" fetch2.log ||
  fail "the fetch from the liars alone did not say they sent damaged data: $(tail -n 1 fetch2.log)"
echo "wrongdata: liars alone: $(tail -n 1 fetch2.log)"
echo "wrongdata: PASS"
