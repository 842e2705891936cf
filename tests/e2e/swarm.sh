#!/usr/bin/env bash
# End-to-end swarm on loopback: the tracker and query doubles, two seeds (one holding a film
# with one flipped byte) and three fetchers, each its own vexo-peer process with one engine.
# Films of 1, 262145 and 20 MiB + 1 bytes. One fetcher reads from 80 % first, one is killed
# part way and resumes. Every fetcher must end with byte-identical files.
# Usage: swarm.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE [--encrypt]
# With --encrypt every peer runs stream encryption on the TCP links it opens; a capture of the
# loopback traffic must then show TCP traffic of at least the large film's size, no peer
# handshake text and no film bytes in clear.
# Runs only inside a private network namespace (as ctest does under scripts/test.sh); when
# started elsewhere as root it makes one itself, otherwise it is skipped (exit 77).
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")
ENCRYPT=0
[ "${4:-}" = "--encrypt" ] && ENCRYPT=1
CAPTURE=$(dirname "$(realpath "$0")")/loopcapture.py

NAME=swarm
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

export VEXO_PEER_TRACE=1
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
[ $ENCRYPT = 1 ] && COMMON+=(--encrypt)
cd "$W" || exit 1
head -c 1 /dev/urandom > f1.bin
head -c 262145 /dev/urandom > f2.bin
head -c 20971521 /dev/urandom > f3.bin
if [ $ENCRYPT = 1 ]; then
  # Patterns: both peer handshake headers and 48-byte samples of the two larger films.
  hexof() { python3 -c 'import sys;d=open(sys.argv[1],"rb");d.seek(int(sys.argv[2]));print(d.read(48).hex())' "$@"; }
  pats=(13426974546f7272656e742070726f746f636f6c 135a6f72656c50656572732070726f746f636f6c)
  for off in 1000 $((7 * 262144 + 5)) $((19 * 1048576)); do pats+=("$(hexof f3.bin $off)"); done
  pats+=("$(hexof f2.bin 100000)")
  python3 "$CAPTURE" capture.txt "${pats[@]}" &
  CAPPID=$!
  PIDS+=($CAPPID)
  for _ in $(seq 100); do [ -f capture.txt.ready ] && break; sleep 0.1; done
  [ -f capture.txt.ready ] || fail "the loopback capture did not start"
fi

"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 > query.log 2>&1 &
PIDS+=($!)

# Seed A holds all three films.
"$PEER" "${COMMON[@]}" --config a/config --cache a/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed f1.bin f2.bin f3.bin > a.out 2> seedA.log &
PIDS+=($!)
# Seed B holds the large film, then one of its bytes is flipped (size and time kept).
"$PEER" "${COMMON[@]}" --config b/config --cache b/cache --uid 4002 --bind 127.0.0.3 --port 7002 \
  seed f3.bin > b.out 2> seedB0.log &
BP=$!
for _ in $(seq 300); do [ "$(wc -l < a.out)" -ge 3 ] && [ -s b.out ] && break; sleep 0.1; done
[ "$(wc -l < a.out)" -ge 3 ] && [ -s b.out ] || fail "seeds printed no links"
kill -TERM $BP; wait $BP
L1=$(sed -n 1p a.out) L2=$(sed -n 2p a.out) L3=$(sed -n 3p a.out)
[ "$(cat b.out)" = "$L3" ] || fail "the two seeds disagree on the link of the large film"
H3=$(echo "$L3" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
BFILE=b/cache/$H3.bin
cp -p "$BFILE" b.ref
# The byte is replaced by its complement: a fixed value would change nothing where the random
# film already holds it.
FLIP_AT=$((5 * 262144 + 100))
FLIP_WAS=$(od -An -tu1 -j "$FLIP_AT" -N1 "$BFILE" | tr -d ' ')
printf "\\$(printf '%03o' $((255 - FLIP_WAS)))" | dd of="$BFILE" bs=1 seek="$FLIP_AT" conv=notrunc status=none
touch -r b.ref "$BFILE"
cmp -s "$BFILE" f3.bin && fail "the byte flip did not change seed B's copy"
"$PEER" "${COMMON[@]}" --config b/config --cache b/cache --uid 4002 --bind 127.0.0.3 --port 7002 \
  --stay get "$L3" > /dev/null 2> seedB.log &
PIDS+=($!)

hex() { python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$(echo "$1" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')"; }
IDA=$("$PEER" --uid 4001 peerid) IDB=$("$PEER" --uid 4002 peerid)
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 \
  --seed "$(hex "$L1"),$IDA,127.0.0.2,7001" --seed "$(hex "$L2"),$IDA,127.0.0.2,7001" \
  --seed "$(hex "$L3"),$IDA,127.0.0.2,7001" --seed "$(hex "$L3"),$IDB,127.0.0.3,7002" > tracker.log 2>&1 &
PIDS+=($!)
sleep 0.3

fetch() {  # fetch NAME UID IP [options...]
  local name=$1 uid=$2 ip=$3
  shift 3
  exec "$PEER" "${COMMON[@]}" --config "$name/config" --cache "$name/cache" --uid "$uid" --bind "$ip" --port 0 \
    --timeout 150 "$@" get "$L1" "$L2" "$L3" > "$name.out" 2>> "$name.log"
}
fetch f1 5001 127.0.0.11 &
P1=$!
PIDS+=($P1)
fetch f2 5002 127.0.0.12 --read-from 80 &
P2=$!
PIDS+=($P2)
# The third fetcher is killed half way (its whole vexo-peer process, by SIGKILL, nothing said on
# the wire), then started again. It kills itself once the block that takes it to 50 % arrived: a
# kill from here, on a progress line read from its log, could miss a fetch that passes from 15 % to
# 98 % between two lines, or a loaded machine's slow look at the log.
fetch f3 5003 127.0.0.13 --crash-at 50 &
P3=$!
{ wait $P3; } 2>/dev/null  # no "Killed" line from the shell
st=$?
[ $st = 137 ] || fail "fetcher 3 ended with status $st instead of being killed half way"
KILLED_AT=$(grep "crashing on purpose at" f3.log | sed 's/.* at \([0-9.]*\) %.*/\1/')
[ -n "$KILLED_AT" ] || fail "fetcher 3 was killed, but not by its --crash-at"
echo "swarm: fetcher 3 killed at $KILLED_AT %"
[ -f "f3/cache/$H3.bin.zrrec" ] || fail "fetcher 3 left no progress file to resume from"
fetch f3 5003 127.0.0.13 &
P3=$!
PIDS+=($P3)

for p in $P1 $P2 $P3; do wait $p || fail "a fetcher ended with status $?"; done

e2e_check_films 3 f1 f2 f3
# Fetcher 2 read from 80 %. Its playing position moves there once the film's first two blocks are
# in and its reader's read finds nothing at 80 %; until the film's thread takes that move the
# window goes on from the start (blocks 4, 5, ... when the reader is slow to run). The move goes
# to the reader's block, and the first block asked for after it lies there.
moved=$(grep -n "film $H3: playing position moves to block" f2.log | head -n 1)
[ -n "$moved" ] || fail "fetcher 2's playing position never moved"
movedLine=${moved%%:*} movedTo=${moved##* }
[ "$movedTo" -ge 60 ] || fail "fetcher 2's playing position moved to block $movedTo, not near 80 %"
first=$(tail -n +"$movedLine" f2.log | grep "film $H3: request" | head -n 1 | sed 's/.*block //')
[ -n "$first" ] && [ "$first" -ge "$movedTo" ] ||
  fail "fetcher 2 first asked for block '$first' after its position moved to block $movedTo"
# Seed B refused its damaged block instead of serving it.
grep -q "cannot read block 5 " seedB.log || fail "seed B did not refuse its damaged block"
if [ $ENCRYPT = 1 ]; then
  kill -TERM $CAPPID
  wait $CAPPID
  cap=$(cat capture.txt)
  echo "swarm: capture $cap"
  bytes=$(echo "$cap" | sed 's/tcp_bytes=\([0-9]*\).*/\1/')
  echo "$cap" | grep -q ' drops=0 ' || fail "the capture fell behind and lost packets: $cap"
  [ "$bytes" -ge 20971521 ] || fail "the capture saw only $bytes TCP bytes"
  echo "$cap" | grep -q 'hits=\(0:0\)\?\(,[0-9]*:0\)*$' || fail "plaintext on the wire: $cap"
  for n in f1 f2 f3; do
    grep -q "stream encryption done" $n.log || fail "$n ran no stream-encryption exchange"
  done
fi
echo "swarm: PASS (fetcher 2 moved to block $movedTo and asked for block $first; seed B refused block 5)"
