#!/usr/bin/env bash
# Fetchers a full seed turns away come back at different times. One seed with few channels (its
# strategy.cfg's cnl) and more fetchers than channels, each its own vexo-peer process, all
# starting their film on one wall-clock instant just after a second begins (so every process
# starts its film's thread within the same second), over TCP or reliable UDP. Each fetcher the
# seed refuses notes when it will try the seed again ("peer 4001: tried again in N s"); once
# CROWD_REFUSED of them did, their waits must not all be the same: fetchers that drew the same
# waits would come back together and be turned away together again.
# Usage: crowd.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE [--udx]
#   CROWD_FETCHERS (8), CROWD_CHANNELS (2), CROWD_REFUSED (4), CROWD_FILM_MIB (32)
# The film is large enough that the channels' first holders still hold them when a fetcher that
# started late on a loaded machine arrives (with 8 MiB, two fetchers of a sanitized build started
# after the first two had finished and were let in), and four refused fetchers drawing one wait
# by chance is one case in 27000.
# Runs only inside a private network namespace (as ctest does under scripts/test.sh); when
# started elsewhere as root it makes one itself, otherwise it is skipped (exit 77).
set -u
ARGS=("$@")
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")
UDX=0
[ "${4:-}" = "--udx" ] && UDX=1
FETCHERS=${CROWD_FETCHERS:-8} CHANNELS=${CROWD_CHANNELS:-2} REFUSED=${CROWD_REFUSED:-4} MIB=${CROWD_FILM_MIB:-32}

NAME=crowd
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "${ARGS[@]}"

export VEXO_PEER_TRACE=1
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
[ $UDX = 1 ] && COMMON+=(--udx)
cd "$W" || exit 1
head -c $((MIB * 1048576)) /dev/urandom > film.bin
# The seed's own strategy: a complete film gives CHANNELS fetchers a channel each.
mkdir -p s/config
printf '[global]\ncnl=%d\n' "$CHANNELS" > s/config/strategy.cfg

e2e_query
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed film.bin > s.out 2> seeder.log &
PIDS+=($!)
for _ in $(seq 600); do [ -s s.out ] && break; sleep 0.1; done
LINK=$(head -n 1 s.out)
[ -n "$LINK" ] || fail "the seeder printed no link"
IDS=$("$PEER" "${COMMON[@]}" --uid 4001 peerid)
# Announcers are listed with a public NAT type: fetchers may link to each other directly too.
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --announcer-nat 1 \
  --seed "$(e2e_hex "$LINK"),$IDS,127.0.0.2,7001" > tracker.log 2>&1 &
PIDS+=($!)

# One instant for all: 200 ms into the third second from now (sanitized programs start slowly on
# a busy machine; each waits for the instant once its engine runs).
START_MS=$(( ($(date +%s) + 3) * 1000 + 200 ))
FPIDS=()
for ((i = 1; i <= FETCHERS; i++)); do
  "$PEER" "${COMMON[@]}" --config "f$i/config" --cache "f$i/cache" --uid $((5000 + i)) --bind "127.0.0.$((20 + i))" \
    --port 0 --timeout 300 --start-at "$START_MS" get "$LINK" > "f$i.out" 2> "f$i.log" &
  FPIDS+=($!)
done
PIDS+=("${FPIDS[@]}")

# Until CROWD_REFUSED fetchers noted their wait for the seed, or every fetcher has ended.
# Each fetcher's first wait (a fetcher refused again later draws a longer one).
waits() {
  local f
  for f in f*.log; do grep -m1 -o '^peer 4001: tried again in [0-9]* s' "$f" | awk '{print $6}'; done
}
# A read that can only time out: the pipe is open for writing too, by this shell.
exec {nap}<> <(:)
while [ "$(waits | wc -l)" -lt "$REFUSED" ]; do
  alive=0
  for p in "${FPIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  [ $alive = 1 ] || break
  read -r -t 0.1 -u "$nap" _ || true
done
exec {nap}>&-
mapfile -t W8 < <(waits)
[ ${#W8[@]} -ge "$REFUSED" ] ||
  fail "only ${#W8[@]} of $FETCHERS fetchers were refused by the seed (expected at least $REFUSED): ${W8[*]:-none}"
distinct=$(printf '%s\n' "${W8[@]}" | sort -u | wc -l)
echo "crowd: ${#W8[@]} refused fetchers wait ${W8[*]} s before trying the seed again ($distinct different)"
[ "$distinct" -ge 2 ] || fail "every refused fetcher waits ${W8[0]} s: they all come back together"
echo "crowd: PASS"
