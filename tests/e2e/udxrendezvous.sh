#!/usr/bin/env bash
# End-to-end rendezvous over reliable UDP: a seed and a fetcher, each its own vexo-peer process
# started with --udx, that the tracker double reports behind NATs at different external addresses
# (the seed 127.0.0.2, restricted cone; the fetcher 127.0.0.3, port-restricted cone; both types
# also read from each side's natinfo.cfg). Neither may connect to the other unasked, so the only
# way in is the fetcher's download-file request through the tracker's relay, the seed's retry
# connect back the same way, and the fetcher's reliable-UDP stream to the seed. Films of 1,
# 262145 and 3 MiB + 1 bytes must arrive byte-identical, and the traces must show exactly that
# path (no TCP connect, no stream opened before the rendezvous).
# Usage: udxrendezvous.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE [--encrypt]
# Runs only inside a private network namespace (as ctest does under scripts/test.sh); when
# started elsewhere as root it makes one itself, otherwise it is skipped (exit 77).
set -u
ARGS=("$@")
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")
shift 3
ENCRYPT=0
for a in "$@"; do
  case $a in
    --encrypt) ENCRYPT=1 ;;
  esac
done

NAME=udxrendezvous
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "${ARGS[@]}"

export VEXO_PEER_TRACE=1
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --udx)
[ $ENCRYPT = 1 ] && COMMON+=(--encrypt)
cd "$W" || exit 1
head -c 1 /dev/urandom > f1.bin
head -c 262145 /dev/urandom > f2.bin
head -c 3145729 /dev/urandom > f3.bin

# natinfo.cfg NAME IP TYPE: a fresh NAT-test result for the address the tracker reports.
natinfo() {
  mkdir -p "$1/config"
  printf '[NatInfo]\nip=%s\nnattype=%s\ntesttime=%s\n' \
    "$(python3 -c 'import ipaddress,sys;print(int(ipaddress.IPv4Address(sys.argv[1])))' "$2")" "$3" "$(date +%s)" \
    > "$1/config/natinfo.cfg"
}
natinfo a 127.0.0.2 7
natinfo b 127.0.0.3 8

"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 > query.log 2>&1 &
PIDS+=($!)

"$PEER" "${COMMON[@]}" --config a/config --cache a/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed f1.bin f2.bin f3.bin > a.out 2> seedA.log &
PIDS+=($!)
for _ in $(seq 300); do [ "$(wc -l < a.out)" -ge 3 ] && break; sleep 0.1; done
[ "$(wc -l < a.out)" -ge 3 ] || fail "the seed printed no links"
L1=$(sed -n 1p a.out) L2=$(sed -n 2p a.out) L3=$(sed -n 3p a.out)

hex() { python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$(echo "$1" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')"; }
IDA=$("$PEER" --udx --uid 4001 peerid)
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --trace \
  --report 4001,7,127.0.0.2,7001 --report 5001,8,127.0.0.3,7003 \
  --seed "$(hex "$L1"),$IDA,127.0.0.2,7001" --seed "$(hex "$L2"),$IDA,127.0.0.2,7001" \
  --seed "$(hex "$L3"),$IDA,127.0.0.2,7001" > tracker.log 2>&1 &
PIDS+=($!)
# The seed started before the tracker: the fetcher starts once the seed has logged on (the tracker
# relays only between peers logged on to it).
for _ in $(seq 300); do grep -qs "logon of uid 4001" tracker.log && break; sleep 0.1; done
grep -q "logon of uid 4001" tracker.log || fail "the seed did not log on to the tracker"

"$PEER" "${COMMON[@]}" --config b/config --cache b/cache --uid 5001 --bind 127.0.0.3 --port 7003 \
  --timeout 120 get "$L1" "$L2" "$L3" > b.out 2> b.log &
PB=$!
PIDS+=($PB)
wait $PB || fail "the fetcher ended with status $?"

[ "$(wc -l < b.out)" = 3 ] || fail "the fetcher did not report three complete films"
i=1
while read -r path; do
  cmp -s "f$i.bin" "$path" || fail "$path differs from f$i.bin"
  i=$((i + 1))
done < b.out

mode=plain
[ $ENCRYPT = 1 ] && mode=enciphered
# The fetcher asked through the tracker, the seed answered with a retry connect, and only then
# did the fetcher open a stream, to the seed's reported address.
grep -q "peer 4001: download-file request through the tracker (udx)" b.log ||
  fail "the fetcher sent no download-file request for a stream"
grep -q "peer 5001: retry connect through the tracker (udx)" seedA.log || fail "the seed sent no retry connect for a stream"
first_req=$(grep -n "peer 4001: download-file request through the tracker" b.log | head -n 1 | cut -d: -f1)
first_stream=$(grep -n "peer 4001: reliable-UDP stream to" b.log | head -n 1 | cut -d: -f1)
[ -n "$first_stream" ] || fail "the fetcher opened no reliable-UDP stream"
[ "$first_stream" -gt "$first_req" ] || fail "the fetcher opened a stream before the rendezvous"
grep "peer 4001: reliable-UDP stream to" b.log | grep -qv "to 127.0.0.2:7001 ($mode)" &&
  fail "the fetcher opened a stream to somewhere other than the seed's reported address, or not $mode"
grep -q "relay of kind 1 from uid 5001 to uid 4001 passed on" tracker.log || fail "the tracker relayed no request"
grep -q "relay of kind 4 from uid 4001 to uid 5001 passed on" tracker.log || fail "the tracker relayed no retry connect"
grep -q "reliable-UDP stream to" seedA.log && fail "the seed opened a stream of its own (the fetcher is not reachable unasked)"
grep -q "accepted reliable-UDP stream" seedA.log || fail "the seed accepted no reliable-UDP stream"
grep -q "connecting to" b.log seedA.log && fail "a TCP connect was made"
echo "udxrendezvous: PASS ($(grep -c 'download-file request through the tracker' b.log) requests," \
  "$(grep -c 'retry connect through the tracker' seedA.log) retry connects," \
  "$(grep -c 'reliable-UDP stream to' b.log) streams)"
