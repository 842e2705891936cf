#!/usr/bin/env bash
# End-to-end: links that name a seeded film wrongly on loopback (the tracker and query doubles,
# one seeding vexo-peer with a 3 MB film). Links with the film's hash and a size one byte larger,
# one byte smaller, twice as large, of one byte, five blocks smaller, and one and two blocks
# smaller (a block map as long as the film's: the block-hash list shows it) each end with status 3
# saying that the peers' film does not match the link, as soon as the seed showed its size (not
# at their time-out); an honest link still completes.
# Usage: mismatch.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")

NAME=mismatch
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
SIZE=3000000
head -c $SIZE /dev/urandom > film.bin

e2e_query
e2e_seed_film

# fetch NAME UID IP LINK TIMEOUT: the fetcher's status.
fetch() {
  local st=0
  "$PEER" "${COMMON[@]}" --config "$1/config" --cache "$1/cache" --uid "$2" --bind "$3" --port 0 \
    --timeout "$5" get "$4" > "$1.out" 2> "$1.log" || st=$?
  return $st
}
SAYS="the peers' film does not match the link"
n=0
for size in $((SIZE + 1)) $((SIZE - 1)) $((2 * SIZE)) 1 $((SIZE - 5 * 262144)) $((SIZE - 262144)) $((SIZE - 2 * 262144)); do
  n=$((n + 1))
  st=0
  fetch "wrong$n" $((5000 + n)) "127.0.0.1$n" "${LINK/size=$SIZE/size=$size}" 60 || st=$?
  [ $st = 3 ] || fail "the link with size $size ended with status $st, not 3"
  grep -q "$SAYS" "wrong$n.log" || fail "the link with size $size did not say that the film does not match"
  grep -q "ended after" "wrong$n.log" || fail "the link with size $size waited for its time-out"
  echo "mismatch: size $size: $(grep "ended after" "wrong$n.log")"
done
st=0
fetch honest 5009 127.0.0.19 "$LINK" 60 || st=$?
[ $st = 0 ] || fail "the honest link ended with status $st"
cmp -s film.bin "$(head -n 1 honest.out)" || fail "the honest copy differs"
grep -q "$SAYS" honest.log && fail "the honest link said the film does not match"
echo "mismatch: every wrong size was named at once; the honest link completed"
exit 0
