#!/usr/bin/env bash
# End-to-end: a fetch whose --timeout falls where its film completes, on loopback (the tracker
# and query doubles, one seeding vexo-peer with a FILM_MIB film, and vexo-hostile-peer as a peer
# that announces every block, unchokes and never answers: the fetch beside it takes about 6 s).
# With --timeout TIMEOUT (6) the fetcher ends either complete with a byte-identical copy (status
# 0), or with status 3, a copy that is not whole and a progress file naming what it verified:
# never "did not arrive" over a whole film. Prints the outcome (bench/peer/hostile.sh shows it).
# With MODE=keeplist the seeder stops once it gave the link, and the fetcher's only peer is
# vexo-hostile-peer as a seed that serves every block and keeps the block-hash list back: the
# fetch ends at its time-out with status 3, every block in its cache, and says that no peer gave
# the list (the film was not checked, so it is not kept as complete), not that the film did not
# arrive.
# Usage: timeoutend.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HOSTILE_PEER
# Environment: FILM_MIB (16), TIMEOUT (6), MODE (mute or keeplist).
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") HOSTILE=$(realpath "$4")
FILM_MIB=${FILM_MIB:-16}
TIMEOUT=${TIMEOUT:-6}
MODE=${MODE:-mute}

NAME=timeoutend
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
head -c $((FILM_MIB * 1048576)) /dev/urandom > film.bin
e2e_query
e2e_seed_film
if [ "$MODE" = keeplist ]; then
  kill -TERM "$SEEDER"
  wait "$SEEDER"
fi

# The mute peer keeps trying until the fetcher listens, then holds its one link.
"$HOSTILE" --target 127.0.0.12:7012 --hash "$HASH" --size $((FILM_MIB * 1048576)) --modes "$MODE" \
  --links 1 --sources 127.0.10.1/1 --reconnect-ms 10 --film film.bin > mute-peer.log 2>&1 &
HP=$!
PIDS+=($HP)
st=0
"$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 7012 \
  --timeout "$TIMEOUT" get "$LINK" > fetch.out 2> fetch.log || st=$?
kill -TERM $HP
wait $HP
COPY=f/cache/$HASH.bin
WHOLE=no PROGRESS=no
cmp -s film.bin "$COPY" && WHOLE=yes
[ -e "$COPY.zrrec" ] && PROGRESS=yes
SAID=$(grep -o "complete in [0-9.]* s\|timed out after [0-9.]* s: .*" fetch.log | tail -n 1)
echo "timeoutend: status $st ($SAID); the cache holds the whole film: $WHOLE; progress file: $PROGRESS"
if [ "$MODE" = keeplist ]; then
  [ "$st:$WHOLE" = 3:yes ] || fail "beside a peer that keeps the list back the fetch ended with status $st, the whole film in its cache: $WHOLE"
  grep -q "timed out after [0-9.]* s: every block arrived, but no peer gave the film's block-hash list" fetch.log ||
    fail "the fetcher did not say that no peer gave the list: $(grep "timed out" fetch.log)"
  echo "timeoutend: PASS"
  exit 0
fi
case "$st:$WHOLE:$PROGRESS" in
  0:yes:no) ;;
  3:no:yes) ;;
  *) fail "the fetcher ended with status $st while its cache holds the whole film: $WHOLE, a progress file: $PROGRESS" ;;
esac
echo "timeoutend: PASS"
