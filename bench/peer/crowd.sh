#!/usr/bin/env bash
# A crowd at one seed: CROWD_FETCHERS (30) honest fetchers, each its own vexo-peer process, start
# on one wall-clock instant at one seed of a CROWD_FILM_MIB (16) MiB film whose channels (the
# strategy's cnl, 10 by default) hold a third of them; the others are turned away and come back
# from their retry lists, or fetch from the fetchers that have blocks (the tracker lists every
# announcer with a public NAT type; the seed's refusal names its other peers). Before the crowd,
# one fetcher alone from the same seed. Each round runs every build given, over TCP and over
# reliable UDP (--udx), the builds interleaved (their order turns each round), each run in a
# private network namespace of its own. Prints each run's times from the common instant (alone,
# the crowd's first and last fetcher, how many were turned away at least once) and, per build and
# transport, the last fetcher's time and the time alone as median [min..max] over the rounds.
# Usage: bench/peer/crowd.sh [NAME=VEXO_PEER...]   (default: this=build/release's vexo-peer)
#   CROWD_ROUNDS (4), CROWD_FETCHERS (30), CROWD_FILM_MIB (16), CROWD_TRANSPORTS ("tcp udx"),
#   CROWD_BUILD (build/release: the doubles' build), CROWD_KEEP=1 (keep each run's folder)
# A benchmark, not a test (tests/e2e/crowd.sh checks that the turned-away fetchers do not all
# draw the same wait).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
ROOT=$(pwd)
BUILD=$(realpath "${CROWD_BUILD:-$ROOT/build/release}")
ROUNDS=${CROWD_ROUNDS:-4} FETCHERS=${CROWD_FETCHERS:-30} MIB=${CROWD_FILM_MIB:-16}
TRANSPORTS=${CROWD_TRANSPORTS:-tcp udx}
TRACKER=$BUILD/tests/doubles/tracker/vexo-tracker-double QUERY=$BUILD/tests/doubles/query/vexo-query-double
NAMES=() PEERS=()
if [ $# = 0 ]; then set -- "this=$BUILD/apps/vexo-peer/vexo-peer"; fi
for a in "$@"; do
  NAMES+=("${a%%=*}") PEERS+=("$(realpath "${a#*=}")")
done
for b in "$TRACKER" "$QUERY" "${PEERS[@]}"; do [ -x "$b" ] || { echo "crowd bench: $b missing"; exit 1; }; done

# run_one PEER TRANSPORT: one seed, one fetcher alone, then the crowd; prints
# "alone A first F last L refused R failed X" (seconds from the common instant).
run_one() {
  local peer=$1 transport=$2 w i start t
  w=$(mktemp -d /tmp/vexo-crowdbench.XXXXXX)
  (
    cd "$w" || exit 1
    ip link set lo up
    export VEXO_PEER_TRACE=1
    common=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
    [ "$transport" = udx ] && common+=(--udx)
    head -c $((MIB * 1048576)) /dev/urandom > film.bin
    "$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 \
      > query.log 2>&1 &
    "$peer" "${common[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
      seed film.bin > s.out 2> seeder.log &
    for _ in $(seq 600); do [ -s s.out ] && break; sleep 0.1; done
    link=$(head -n 1 s.out)
    hex=$(python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' \
          "$(echo "$link" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')")
    ids=$("$peer" "${common[@]}" --uid 4001 peerid)
    "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --announcer-nat 1 --seed "$hex,$ids,127.0.0.2,7001" \
      > tracker.log 2>&1 &
    sleep 0.3
    # fetch NAME UID IP START_MS: the fetcher's end (wall clock, s) and its status in NAME.end
    fetch() {
      "$peer" "${common[@]}" --config "$1/config" --cache "$1/cache" --uid "$2" --bind "$3" \
        --port 0 --timeout 300 --start-at "$4" get "$link" > "$1.out" 2> "$1.log"
      echo "$(date +%s.%N) $?" > "$1.end"
    }
    start=$(( ($(date +%s) + 2) * 1000 ))
    fetch alone 5099 127.0.0.19 "$start"
    alone=$(awk -v s="$start" '{printf "%.2f", $1 - s / 1000}' alone.end)
    start=$(( ($(date +%s) + 2) * 1000 + 200 ))
    for ((i = 1; i <= FETCHERS; i++)); do fetch "f$i" $((5000 + i)) "127.0.0.$((20 + i))" "$start" & done
    wait $(jobs -p | tail -n "$FETCHERS")
    refused=$(grep -l '^peer 4001: tried again in' f*.log | wc -l)
    cat f*.end | awk -v s="$start" -v a="$alone" -v r="$refused" '
      {t = $1 - s / 1000; if (NR == 1 || t < lo) lo = t; if (t > hi) hi = t; if ($2 != 0) bad++}
      END {printf "alone %s first %.2f last %.2f refused %d failed %d\n", a, lo, hi, r, bad + 0}'
    kill $(jobs -p) 2>/dev/null
    wait 2>/dev/null
  )
  if [ -n "${CROWD_KEEP:-}" ]; then echo "kept $w" >&2; else rm -rf "$w"; fi
}

summary() {  # summary LABEL VALUES...: median [min..max]
  local label=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v l="$label" '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "  %-28s %.2f [%.2f..%.2f]\n", l, m, v[1], v[NR]}'
}

declare -A LAST ALONE
export -f run_one
export TRACKER QUERY MIB FETCHERS CROWD_KEEP
for ((r = 1; r <= ROUNDS; r++)); do
  for t in $TRANSPORTS; do
    order=("${!NAMES[@]}")
    # The builds' order turns from round to round.
    for ((k = 0; k < (r - 1) % ${#NAMES[@]}; k++)); do order=("${order[@]:1}" "${order[0]}"); done
    for b in "${order[@]}"; do
      line=$(unshare --net -- bash -c 'run_one "$@"' crowd "${PEERS[$b]}" "$t")
      echo "round $r, ${NAMES[$b]}, $t: $line"
      read -r _ a _ _ _ l _ _ _ f <<<"$line"
      [ "${f:-1}" = 0 ] || continue
      LAST[${NAMES[$b]},$t]+="$l " ALONE[${NAMES[$b]},$t]+="$a "
    done
  done
done
echo "$FETCHERS fetchers, $MIB MiB film, seconds from the common instant, median [min..max] of the rounds where every fetch completed:"
for t in $TRANSPORTS; do
  for n in "${NAMES[@]}"; do
    [ -n "${LAST[$n,$t]:-}" ] || { echo " $n, $t: no complete round"; continue; }
    echo " $n, $t:"
    # shellcheck disable=SC2086
    summary "last fetcher" ${LAST[$n,$t]}
    # shellcheck disable=SC2086
    summary "one fetcher alone" ${ALONE[$n,$t]}
  done
done
