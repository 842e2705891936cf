#!/usr/bin/env bash
# The command-line errors of vexo, vexo-peer, vexo-fetch and vexo-remux: each case must end
# with a non-zero status and exactly one line on standard error that names the problem (the
# words the table gives). Runs in a private network namespace (nothing leaves loopback).
# Call: cli-errors.sh VEXO VEXO_PEER VEXO_FETCH VEXO_REMUX
set -u
NAME=cli-errors
VEXO=$1 PEER=$2 FETCH=$3 REMUX=$4
source "$(dirname "$0")/e2e-common.sh"
e2e_start "$0" "$@"
cd "$W" || exit 1

head -c 65536 /dev/urandom > bad.mkv
LINK='vxfilm://hashid=ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F|size=2534474|name=sample.mp4'
PEER_DIRS=(--config peer/config --cache peer/cache --uid 7001)
NOWHERE=(--query 127.0.0.1:9 --tracker-fallback-port 0 --query-fallback-port 0)

# Each row: the words the one line must hold | the command (an array's worth of words, eval'd).
CASES=(
  "unknown option --bogus|\"\$VEXO\" --bogus"
  "--fetch needs a value|\"\$VEXO\" --fetch"
  "--quit-after needs a positive number|\"\$VEXO\" --quit-after soon"
  "--set needs KEY=VALUE|\"\$VEXO\" --set novalue"
  "unknown argument frobnicate|\"\$VEXO\" frobnicate"
  "VexoReachability must be wifi, wwan or none, not bogus|\"\$VEXO\" --set VexoReachability=bogus"
  "cannot read the script /nonexistent.txt|\"\$VEXO\" --script /nonexistent.txt"
  "unknown option --bogus|\"\$PEER\" --bogus get x"
  "unknown command frobnicate|\"\$PEER\" --query 127.0.0.1:9 frobnicate"
  "--port needs a number from 0 to 65535, not \"70000\"|\"\$PEER\" --port 70000 get x"
  "get needs at least one LINK|\"\$PEER\" --query 127.0.0.1:9 get"
  "--query HOST:PORT is required|\"\$PEER\" get \"\$LINK\""
  "not a film link|\"\$PEER\" \"\${PEER_DIRS[@]}\" \"\${NOWHERE[@]}\" get not-a-link"
  "/nonexistent.mp4: cannot open|\"\$PEER\" \"\${PEER_DIRS[@]}\" \"\${NOWHERE[@]}\" seed /nonexistent.mp4"
  "timed out after|never answered|\"\$PEER\" \"\${PEER_DIRS[@]}\" \"\${NOWHERE[@]}\" --quiet --timeout 2 get \"\$LINK\""
  "unknown option --bogus|\"\$FETCH\" --home home --bogus"
  "no URL given|\"\$FETCH\" --home home"
  "not-a-url is not a URL|\"\$FETCH\" --home home not-a-url"
  "ftp:// URLs are not supported|\"\$FETCH\" --home home ftp://127.0.0.1/film.mp4"
  "bad URL|bad port|\"\$FETCH\" --home home http://127.0.0.1:99999/film.mp4"
  "the host no-such-host.invalid could not be resolved|\"\$FETCH\" --home home --quiet http://no-such-host.invalid/film.mp4"
  "could not connect to 127.0.0.1:9|refused|\"\$FETCH\" --home home --quiet http://127.0.0.1:9/film.mp4"
  "unknown option --bogus|\"\$REMUX\" --bogus in.mkv out.mp4"
  "-ss wants a time in seconds, not 'soon'|\"\$REMUX\" in.mkv out.mp4 -ss soon"
  "no output file given|\"\$REMUX\" in.mkv"
  "cannot read /nonexistent.mkv: No such file|\"\$REMUX\" /nonexistent.mkv out.mp4"
  "bad.mkv was not remuxed: Invalid data|\"\$REMUX\" bad.mkv out.mp4"
)

failures=0
for row in "${CASES[@]}"; do
  IFS='|' read -r -a parts <<< "$row"
  cmd=${parts[${#parts[@]}-1]}
  unset "parts[${#parts[@]}-1]"
  # LeakSanitizer's suppression figures are the sanitizer's, not the program's.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 eval "$cmd" > out.txt 2> err.txt < /dev/null
  rc=$?
  lines=$(tr '\r' '\n' < err.txt | grep -c -v '^[[:space:]]*$')
  problem=""
  [ "$rc" -ne 0 ] || problem="exit status 0"
  [ "$lines" = 1 ] || problem="$problem; $lines lines on standard error"
  for words in "${parts[@]}"; do
    grep -qF -- "$words" err.txt || problem="$problem; no \"$words\""
  done
  if [ -n "$problem" ]; then
    echo "$NAME: FAIL: $cmd: ${problem#; }"
    sed 's/^/    /' err.txt | tr '\r' '\n' | tail -n 5
    failures=$((failures + 1))
  else
    echo "ok  ($rc) $(tr '\r' '\n' < err.txt | grep -v '^[[:space:]]*$')"
  fi
done
[ "$failures" = 0 ] || { echo "$NAME: $failures of ${#CASES[@]} cases failed"; exit 1; }
echo "$NAME: all ${#CASES[@]} cases passed"
