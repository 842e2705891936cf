#!/usr/bin/env bash
# End-to-end: the only seed of a film is killed (its whole vexo-peer process, nothing said on
# the wire) while a fetcher is part way, and started again a moment later. The fetcher, left
# without a peer, tries the seed again from its retry list (10 to 39 s after it lost it) and
# completes with the film as it is well before its once-a-minute announce would find the seed
# again. Prints how long the fetch took after the seed came back.
# Usage: seedreturn.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE
# Environment: FILM_MIB (64), BACK_LIMIT (seconds from the seed's return to the fetch's end, 48).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")
FILM_MIB=${FILM_MIB:-64}
BACK_LIMIT=${BACK_LIMIT:-48}

NAME=seedreturn
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin

e2e_query
e2e_seed_film

"$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5001 --bind 127.0.0.11 --port 0 --timeout 150 \
  get "$LINK" > f.out 2> f.log &
F=$!
PIDS+=($F)
e2e_kill_between f.log "$SEEDER" 10 70 || fail "the seed was not caught between 10 and 70 % of the fetch"
echo "seedreturn: seed killed at $KILLED_AT %"
sleep 1
BACK_NS=$(date +%s%N)
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed film.bin > s2.out 2> seeder2.log &
PIDS+=($!)
st=0
wait $F || st=$?
AFTER=$(awk -v s="$BACK_NS" -v e="$(date +%s%N)" 'BEGIN{printf "%.1f", (e - s) / 1e9}')
echo "seedreturn: the fetch ended $AFTER s after the seed came back (status $st)"
[ $st = 0 ] || fail "the fetch ended with status $st"
cmp -s film.bin "$(head -n 1 f.out)" || fail "the fetched copy differs from the film"
awk -v a="$AFTER" -v l="$BACK_LIMIT" 'BEGIN{exit !(a <= l)}' ||
  fail "the fetch took $AFTER s after the seed came back (bound $BACK_LIMIT s)"
echo "seedreturn: PASS"
