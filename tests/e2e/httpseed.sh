#!/usr/bin/env bash
# End-to-end fetch from an HTTP seed server alone: the tracker double names only the HTTP seed
# double (an "sp-" peer id), and one vexo-peer fetcher must end with a byte-identical film,
# once served directly (byte ranges and the block-hash list), once through a 302 to a plain file
# URL, and once from a seed server that redirects every request, the block-hash list's too: no
# source holds a list, so the film completes unchecked and the fetcher says so; and once more so
# beside a peer of the swarm (vexo-hostile-peer, mutelist) that claims the list and every block
# and answers nothing: asked for the list, it sends none, and the film completes all the same;
# and a longer film from a seed server that redirects every request, held part-way (the server
# stops answering), stopped with SIGTERM and fetched again on the same cache: the second run must
# take up the blocks the first kept, fetch none of them again, and complete unchecked, identical.
# Usage: httpseed.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE HTTPSEED_DOUBLE [HOSTILE_PEER]
# Runs only inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") SEED=$(realpath "$4")
HOSTILE=${5:+$(realpath "$5")}

NAME=httpseed
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"

export VEXO_PEER_TRACE=1
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
cd "$W" || exit 1
# Five blocks and a short last one (its last piece shorter than 4096 bytes).
head -c $((5 * 262144 + 70000)) /dev/urandom > film.bin

"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 > query.log 2>&1 &
PIDS+=($!)
# The film's link, from a seeding peer that is stopped at once.
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed film.bin > s.out 2> seeder.log &
SP=$!
for _ in $(seq 300); do [ -s s.out ] && break; sleep 0.1; done
kill -TERM $SP; wait $SP
LINK=$(head -n 1 s.out)
[ -n "$LINK" ] || fail "the seeder printed no link"
HASH=$(echo "$LINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
HEX=$(python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$HASH")
# The resumed film (32 MiB): its link is made here (the SHA-1 of its block-hash list, in base 32).
head -c $((128 * 262144)) /dev/urandom > film2.bin
read -r HASH2 HEX2 < <(python3 -c '
import base64, hashlib, sys
d = open(sys.argv[1], "rb").read()
h = hashlib.sha1(b"".join(hashlib.sha1(d[i:i + 262144]).digest() for i in range(0, len(d), 262144))).digest()
print(base64.b32encode(h).decode(), h.hex())' film2.bin)
LINK2="vxfilm://hashid=$HASH2|size=$(stat -c %s film2.bin)|name=film2.bin"
# "sp-", UID 4100, version 1.0.0.0 (without the seed-server bit the fetcher connects at once).
SPID=$(python3 -c 'import struct;print((b"sp-"+struct.pack("<II",4100,0x01000000)+bytes(9)).hex())')
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --seed "$HEX,$SPID,127.0.0.5,8081" \
  --seed "$HEX2,$SPID,127.0.0.5,8081" > tracker.log 2>&1 &
PIDS+=($!)

run() {  # run NAME [--redirect | --redirect-all]
  local name=$1 limit=60
  shift
  # Without a list the film never completed: that run's time-out is short.
  [ "${1:-}" != --redirect-all ] || limit=20
  "$SEED" --ip 127.0.0.5 --port 8081 --film film.bin --hash "$HASH" "$@" 2> "$name-seed.log" &
  local sp=$!
  PIDS+=($sp)
  for _ in $(seq 50); do grep -q listening "$name-seed.log" && break; sleep 0.1; done
  grep -q listening "$name-seed.log" || fail "$name: the HTTP seed double did not start"
  "$PEER" "${COMMON[@]}" --config "$name/config" --cache "$name/cache" --uid 5001 --bind 127.0.0.11 --port "${PORT:-0}" \
    --timeout "$limit" get "$LINK" > "$name.out" 2> "$name.log" || fail "$name: the fetcher ended with status $?"
  cmp -s film.bin "$(head -n 1 "$name.out")" || fail "$name: the fetched film differs"
  kill $sp
  wait $sp 2>/dev/null
}

# HTTPSEED_RUNS picks some of the five (bench/peer/hostile.sh times nolist alone).
for r in ${HTTPSEED_RUNS:-direct redirect nolist mute resume}; do
  case $r in
    direct)
      run direct
      grep -q "200 hash table" direct-seed.log || fail "the block-hash list was not asked"
      ;;
    redirect)
      run redirect --redirect
      grep -q "302 film" redirect-seed.log || fail "the redirect was not served"
      grep -q "206 file" redirect-seed.log || fail "the redirect was not followed"
      grep -q "complete without a block-hash list" redirect.log && fail "the redirected seed's list was not taken"
      ;;
    nolist)
      run nolist --redirect-all
      grep -q "302 hash table" nolist-seed.log || fail "the block-hash list was not asked"
      grep -q "206 file" nolist-seed.log || fail "the redirect was not followed"
      grep -q "complete without a block-hash list" nolist.log || fail "the fetcher did not say it took the film unchecked"
      echo "httpseed: a seed server without a list: $(grep -o "complete in [0-9.]* s" nolist.log)"
      ;;
    mute)
      [ -n "$HOSTILE" ] || fail "the mute run needs vexo-hostile-peer"
      # The mute peer tries the fetcher's listener until it is there, then holds its link.
      "$HOSTILE" --target 127.0.0.11:7011 --hash "$HASH" --size $((5 * 262144 + 70000)) --modes mutelist \
        --links 1 --sources 127.0.10.1/1 --reconnect-ms 10 > mute-peer.log 2>&1 &
      hp=$!
      PIDS+=($hp)
      PORT=7011 run mute --redirect-all
      kill -TERM $hp
      wait $hp
      cat mute-peer.log
      grep -q "complete without a block-hash list" mute.log || fail "the fetcher did not say it took the film unchecked"
      asked=$(sed -n 's/^hostile mutelist: .* requests \([0-9]*\)$/\1/p' mute-peer.log)
      [ "${asked:-0}" -gt 0 ] || fail "the mute peer was never asked for anything: the case did not happen"
      echo "httpseed: beside a mute peer that claims the list: $(grep -o "complete in [0-9.]* s" mute.log)"
      ;;
    resume)
      # First run: the seed server stops answering after about 8 MiB; once the fetcher holds some
      # of the film it is stopped as a user stops it.
      "$SEED" --ip 127.0.0.5 --port 8081 --film film2.bin --hash "$HASH2" --redirect-all --stall-after $((32 * 262144)) \
        2> resume1-seed.log &
      sp=$!
      PIDS+=($sp)
      for _ in $(seq 300); do grep -q listening resume1-seed.log && break; sleep 0.1; done
      grep -q listening resume1-seed.log || fail "resume: the HTTP seed double did not start"
      "$PEER" "${COMMON[@]}" --config resume/config --cache resume/cache --uid 5001 --bind 127.0.0.11 --port 0 \
        --timeout 60 get "$LINK2" > resume1.out 2> resume1.log &
      gp=$!
      PIDS+=($gp)
      # Held: the server said so, and the fetcher's progress line shows it took a fifth at least.
      for _ in $(seq 600); do
        grep -q stalling resume1-seed.log && tr '\r' '\n' < resume1.log | grep -Eq '^ *([2-9][0-9]|100)\.[0-9]+ %' && break
        sleep 0.1
      done
      grep -q stalling resume1-seed.log || fail "resume: the seed server was never asked past its stall point"
      tr '\r' '\n' < resume1.log | grep -Eq '^ *([2-9][0-9]|100)\.[0-9]+ %' ||
        fail "resume: the fetcher never held a fifth of the film before the stall"
      kill -TERM $gp
      wait $gp
      st=$?
      [ $st -eq 4 ] || fail "resume: the stopped fetcher ended with status $st, not 4"
      kill $sp
      wait $sp 2>/dev/null
      # The progress file names what the first run kept.
      ls resume/cache/*.zrrec > /dev/null 2>&1 || fail "resume: the stopped fetcher kept no progress file"
      # Second run, the server whole: the film completes from where it stopped.
      "$SEED" --ip 127.0.0.5 --port 8081 --film film2.bin --hash "$HASH2" --redirect-all 2> resume2-seed.log &
      sp=$!
      PIDS+=($sp)
      for _ in $(seq 300); do grep -q listening resume2-seed.log && break; sleep 0.1; done
      grep -q listening resume2-seed.log || fail "resume: the HTTP seed double did not start"
      "$PEER" "${COMMON[@]}" --config resume/config --cache resume/cache --uid 5001 --bind 127.0.0.11 --port 0 \
        --timeout 60 get "$LINK2" > resume2.out 2> resume2.log || fail "resume: the resumed fetcher ended with status $?"
      cmp -s film2.bin "$(head -n 1 resume2.out)" || fail "resume: the resumed film differs"
      grep -q "complete without a block-hash list" resume2.log || fail "resume: the fetcher did not say it took the film unchecked"
      # Nothing the first run kept was fetched again: every range asked starts past it.
      kept=$(python3 -c '
import re, sys
got = [tuple(map(int, m)) for line in open(sys.argv[1]) if line.startswith("httpseed: 206 file")
       for m in re.findall(r"(\d+)-(\d+)", line)]
print(min(a for a, b in got) if got else -1)' resume2-seed.log)
      [ "$kept" -ge $((20 * 262144)) ] || fail "resume: the resumed fetcher fetched again what it held (first range at $kept)"
      echo "httpseed: resumed from byte $kept of $(stat -c %s film2.bin): $(grep -o "complete in [0-9.]* s" resume2.log)"
      # Third run on the finished film: complete again, unchecked, without a byte fetched.
      served=$(grep -c "206 file" resume2-seed.log)
      "$PEER" "${COMMON[@]}" --config resume/config --cache resume/cache --uid 5001 --bind 127.0.0.11 --port 0 \
        --timeout 60 get "$LINK2" > resume3.out 2> resume3.log || fail "resume: the finished film's run ended with status $?"
      cmp -s film2.bin "$(head -n 1 resume3.out)" || fail "resume: the finished film differs"
      grep -q "complete without a block-hash list" resume3.log || fail "resume: the finished film was not said unchecked"
      [ "$(grep -c "206 file" resume2-seed.log)" = "$served" ] || fail "resume: the finished film was fetched again"
      kill $sp
      wait $sp 2>/dev/null
      ;;
  esac
done
echo "httpseed: PASS"
