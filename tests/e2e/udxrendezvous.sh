#!/usr/bin/env bash
# End-to-end rendezvous over reliable UDP: a seed and two fetchers, each its own vexo-peer process
# started with --udx, that the tracker double reports behind NATs at different external addresses
# (the seed A 127.0.0.2, restricted cone; fetcher B 127.0.0.3, port-restricted cone; fetcher C
# 127.0.0.4, restricted cone; each type also read from that side's natinfo.cfg). No one may
# connect to another unasked, so the only way in is a download-file request through the
# tracker's relay, a retry connect back the same way, and a reliable-UDP stream from the asker.
# B fetches from A and stays; C then fetches with A and B listed and must link to both. Films of
# 1, 262145 and 3 MiB + 1 bytes must arrive byte-identical, and the traces must show exactly that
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

e2e_udx_films "$ENCRYPT"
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
natinfo c 127.0.0.4 7

e2e_query
e2e_seed_three

# Fetchers bound to an address announce themselves as seed servers, which a fetcher links to from
# an announce reply only when the logon reply's first tracker value is set.
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --trace --tracker-value1 1 \
  --report 4001,7,127.0.0.2,7001 --report 5001,8,127.0.0.3,7003 --report 5002,7,127.0.0.4,7004 \
  --seed "$(e2e_hex "$L1"),$IDA,127.0.0.2,7001" --seed "$(e2e_hex "$L2"),$IDA,127.0.0.2,7001" \
  --seed "$(e2e_hex "$L3"),$IDA,127.0.0.2,7001" > tracker.log 2>&1 &
PIDS+=($!)
# The seed started before the tracker: the fetcher starts once the seed has logged on (the tracker
# relays only between peers logged on to it).
for _ in $(seq 1200); do grep -qs "logon of uid 4001" tracker.log && break; sleep 0.1; done
grep -q "logon of uid 4001" tracker.log || fail "the seed did not log on to the tracker"

# B fetches and stays (it serves C later); its paths are printed when it is stopped.
"$PEER" "${COMMON[@]}" --config b/config --cache b/cache --uid 5001 --bind 127.0.0.3 --port 7003 \
  --stay get "$L1" "$L2" "$L3" > b.out 2> b.log &
PB=$!
PIDS+=($PB)
for _ in $(seq 1200); do
  tr '\r' '\n' < b.log | grep -q '^100.00 %' && break
  kill -0 $PB 2> /dev/null || fail "fetcher B ended early"
  sleep 0.1
done
tr '\r' '\n' < b.log | grep -q '^100.00 %' || fail "fetcher B did not complete"
"$PEER" "${COMMON[@]}" --config c/config --cache c/cache --uid 5002 --bind 127.0.0.4 --port 7004 \
  --timeout 120 get "$L1" "$L2" "$L3" > c.out 2> c.log &
PC=$!
PIDS+=($PC)
wait $PC || fail "fetcher C ended with status $?"
kill -TERM $PB
wait $PB || fail "fetcher B ended with status $?"

e2e_check_films 3 b c

mode=plain
[ $ENCRYPT = 1 ] && mode=enciphered
# rendezvous ASKER_LOG ANSWER_LOG ASKER_UID ANSWER_UID ANSWER_ADDR: the asker sent a download-file
# request, the tracker relayed it and the answerer's retry connect, and only then did the asker
# open streams, all to the answerer's reported address; the answerer opened none of its own.
rendezvous() {
  grep -q "peer $4: download-file request through the tracker (udx)" "$1" ||
    fail "uid $3 sent no download-file request for a stream to uid $4"
  grep -q "peer $3: retry connect through the tracker (udx)" "$2" || fail "uid $4 sent uid $3 no retry connect for a stream"
  grep -q "relay of kind 1 from uid $3 to uid $4 passed on" tracker.log || fail "the tracker relayed no request from uid $3"
  grep -q "relay of kind 4 from uid $4 to uid $3 passed on" tracker.log || fail "the tracker relayed no retry connect to uid $3"
  local req stream
  req=$(grep -n "peer $4: download-file request through the tracker" "$1" | head -n 1 | cut -d: -f1)
  stream=$(grep -n "peer $4: reliable-UDP stream to" "$1" | head -n 1 | cut -d: -f1)
  [ -n "$stream" ] || fail "uid $3 opened no reliable-UDP stream to uid $4"
  [ "$stream" -gt "$req" ] || fail "uid $3 opened a stream to uid $4 before the rendezvous"
  grep "peer $4: reliable-UDP stream to" "$1" | grep -qv "to $5 ($mode)" &&
    fail "uid $3 opened a stream to uid $4 elsewhere than $5, or not $mode"
  grep -q "peer $3: reliable-UDP stream to" "$2" && fail "uid $4 opened a stream of its own to uid $3"
  grep -q "peer $3: accepted reliable-UDP stream" "$2" || fail "uid $4 accepted no stream from uid $3"
}
rendezvous b.log seedA.log 5001 4001 127.0.0.2:7001
rendezvous c.log seedA.log 5002 4001 127.0.0.2:7001
rendezvous c.log b.log 5002 5001 127.0.0.3:7003
grep -q "connecting to" b.log c.log seedA.log && fail "a TCP connect was made"
echo "udxrendezvous: PASS ($(grep -c 'passed on' tracker.log) messages relayed," \
  "$(cat b.log c.log | grep -c 'reliable-UDP stream to') streams)"
