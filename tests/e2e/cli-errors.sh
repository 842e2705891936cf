#!/usr/bin/env bash
# The command-line errors of vexo, vexo-peer, vexo-fetch and vexo-remux: each case must end with
# its exit status (2 for bad usage in every program) and exactly one line on standard error that
# names the problem (the words the table gives), and leave no out.mp4 behind. vexo-peer's
# --bind and --port hold for their run only, and a second vexo-peer on one home is refused. Then
# the programs that are told to stop (a time-out, a signal, a job that failed) must exit within a
# second of that moment. Runs in a private network namespace (nothing leaves loopback).
# Call: cli-errors.sh VEXO VEXO_PEER VEXO_FETCH VEXO_REMUX
set -u
NAME=cli-errors
VEXO=$(realpath "$1") PEER=$(realpath "$2") FETCH=$(realpath "$3") REMUX=$(realpath "$4")
PROBE=$(dirname "$PEER")/vexo-peer-probe
source "$(dirname "$0")/e2e-common.sh"
e2e_start "$0" "$@"
cd "$W" || exit 1
# LeakSanitizer's figures at the exit are the sanitizer's, not the program's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

LINK='vxfilm://hashid=ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F|size=2534474|name=sample.mp4'
FORM="(the form is 'vxfilm://hashid=HASH|size=BYTES|name=NAME')"
# A peer without a user id registers one with the query server first: that wait must not hold
# its end either.
PEER_DIRS=(--config peer/config --cache peer/cache)
NOWHERE=(--query 127.0.0.1:9 --tracker-fallback-port 0 --query-fallback-port 0)
# The client with no display and no platform chosen (as a new user's shell has it).
NO_DISPLAY=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
export VEXO_HOME=$W/home

failures=0
cases=0
# check STATUS WORDS... -- COMMAND...: COMMAND must end with STATUS and one line on standard
# error holding each of WORDS.
check() {
  local want=$1 rc lines problem="" words=()
  shift
  while [ "$1" != -- ]; do
    words+=("$1")
    shift
  done
  shift
  cases=$((cases + 1))
  rm -f out.mp4
  "$@" > out.txt 2> err.txt < /dev/null
  rc=$?
  lines=$(tr '\r' '\n' < err.txt | grep -c -v '^[[:space:]]*$')
  [ "$rc" = "$want" ] || problem="exit status $rc, not $want"
  [ "$lines" = 1 ] || problem="$problem; $lines lines on standard error"
  [ ! -e out.mp4 ] || problem="$problem; out.mp4 left behind"
  for w in "${words[@]}"; do
    grep -qF -- "$w" err.txt || problem="$problem; no \"$w\""
  done
  if [ -n "$problem" ]; then
    echo "$NAME: FAIL: $*: ${problem#; }"
    sed 's/^/    /' err.txt | tr '\r' '\n' | tail -n 5
    failures=$((failures + 1))
  else
    echo "ok  ($rc) $(tr '\r' '\n' < err.txt | grep -v '^[[:space:]]*$')"
  fi
}

# Each: the status, the words the one line must hold, and the command.
check 2 "unknown option --bogus" -- "$VEXO" --bogus
check 2 "--fetch needs a value" -- "$VEXO" --fetch
check 2 "--quit-after needs a positive number" -- "$VEXO" --quit-after soon
check 2 "--set needs KEY=VALUE" -- "$VEXO" --set novalue
check 2 "unknown setting NoSuchKey" -- "$VEXO" --set NoSuchKey=1
check 2 "unknown argument frobnicate" -- "$VEXO" frobnicate
check 2 "VexoReachability must be wifi, wwan or none, not bogus" -- "$VEXO" --set VexoReachability=bogus
check 2 "cannot read the script /nonexistent.txt" -- "$VEXO" --script /nonexistent.txt
check 2 "--fetch needs a film link" "not not-a-link" -- "$VEXO" --fetch not-a-link
# A screenshot that cannot be saved is refused before the run, not after it.
check 2 "--screenshot: cannot write /nonexistent/a.png: No such file or directory" -- \
  timeout 60 "$VEXO" --offscreen --screenshot /nonexistent/a.png
check 2 "--download needs a vxfilm:// film link or an http:// URL, not not-a-link" -- "$VEXO" --download not-a-link
check 2 "no display" "nothing to show" "--offscreen" -- "${NO_DISPLAY[@]}" "$VEXO"
check 1 "catalogue: cannot load http://127.0.0.1:9/" -- "$VEXO" --offscreen --catalogue --set VexoCatalogueHost=127.0.0.1:9
check 2 "unknown option --bogus" -- "$PEER" --bogus get x
check 2 "unknown command frobnicate" -- "$PEER" --query 127.0.0.1:9 frobnicate
check 2 "--port needs a number from 0 to 65535, not \"70000\"" -- "$PEER" --port 70000 get x
check 2 "get needs at least one LINK" -- "$PEER" --query 127.0.0.1:9 get
check 2 "--query HOST:PORT is required" -- "$PEER" get "$LINK"
check 2 "'not-a-link' is not a film link: it does not begin with vxfilm://" "$FORM" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get not-a-link
check 2 "is not a film link: its hash (hashid=) is missing or not 32 base-32 characters" "$FORM" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get 'vxfilm://hashid=ZXFQQ|size=2534474|name=a.mp4'
check 2 "is not a film link: its size (size=) is missing or not a number of bytes above 0" "$FORM" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get 'vxfilm://hashid=ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F|size=big|name=a.mp4'
check 2 "is not a film link: its name (name=) is missing" "$FORM" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get 'vxfilm://hashid=ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F|size=2534474'
: > cachefile
check 2 "cannot create the cache folder cachefile/films: Not a directory" -- \
  "$PEER" --config peer/config --cache cachefile/films "${NOWHERE[@]}" get "$LINK"
check 2 "cannot open /nonexistent.mp4: No such file or directory" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" seed /nonexistent.mp4
for opt in --query --reg --stun --stat; do
  check 2 "$opt needs HOST:PORT, not \"nocolon\"" -- \
    "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" "$opt" nocolon --quiet --timeout 2 get "$LINK"
done
check 2 "--query needs HOST:PORT, not \"127.0.0.1:0\"" -- \
  "$PEER" "${PEER_DIRS[@]}" --query 127.0.0.1:0 --quiet --timeout 2 get "$LINK"
# An address that is none is refused, and the next run with the same home is not the worse for it.
check 2 "--bind 999.1.1.1 is not an IPv4 address of this machine" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --bind 999.1.1.1 --quiet --timeout 2 get "$LINK"
check 2 "--bind 192.0.2.7 is not an IPv4 address of this machine" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --bind 192.0.2.7 --quiet --timeout 2 get "$LINK"
check 3 "timed out after" "the query server 127.0.0.1:9 never answered" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "$LINK"
# vexo-peer-probe (vexo-peer with --probe) names itself.
check 2 "vexo-peer-probe: unknown option --bogus (vexo-peer-probe --help" -- "$PROBE" --bogus get x
cases=$((cases + 1))
if "$PROBE" --help 2> /dev/null | head -n 1 | grep -q "^vexo-peer-probe: " &&
  "$PROBE" --help 2> /dev/null | grep -q "^Usage: vexo-peer-probe \[options\] seed"; then
  echo "ok  vexo-peer-probe --help names vexo-peer-probe"
else
  echo "$NAME: FAIL: vexo-peer-probe --help does not name vexo-peer-probe"
  failures=$((failures + 1))
fi
check 2 "unknown option --bogus" -- "$FETCH" --home home --bogus
cases=$((cases + 1))
if "$FETCH" --help 2> /dev/null | grep -q "^  -v, --verbose "; then
  echo "ok  vexo-fetch --help lists -v"
else
  echo "$NAME: FAIL: vexo-fetch --help does not list -v"
  failures=$((failures + 1))
fi
check 2 "no URL given" -- "$FETCH" --home home
check 2 "-n needs a number from 1 to 64, not \"abc\"" -- "$FETCH" --home home -n abc http://127.0.0.1:9/film.mp4
check 2 "-n needs a number from 1 to 64, not \"0\"" -- "$FETCH" --home home -n 0 http://127.0.0.1:9/film.mp4
check 2 "-s needs a number from 0 to" "not \"-5\"" -- "$FETCH" --home home -s -5 http://127.0.0.1:9/film.mp4
check 2 "not-a-url is not a URL" -- "$FETCH" --home home not-a-url
check 2 "ftp:// URLs are not supported" -- "$FETCH" --home home ftp://127.0.0.1/film.mp4
check 2 "bad URL" "bad port" -- "$FETCH" --home home http://127.0.0.1:99999/film.mp4
check 1 "the host no-such-host.invalid could not be resolved" -- \
  "$FETCH" --home home --quiet http://no-such-host.invalid/film.mp4
check 1 "could not connect to 127.0.0.1:9" "refused" -- "$FETCH" --home home --quiet http://127.0.0.1:9/film.mp4

# A link to share, printed on a terminal, is quoted for a shell: pasted back, it is one word.
echo film > film.bin
script -qfc "$PEER ${PEER_DIRS[*]} ${NOWHERE[*]} --uid 7001 seed film.bin" /dev/null > tty.txt 2>&1 < /dev/null &
SEED=$!
for _ in $(seq 100); do grep -qs vxfilm tty.txt && break; sleep 0.1; done
kill "$SEED" 2> /dev/null
wait "$SEED" 2> /dev/null
cases=$((cases + 1))
shown=$(tr -d '\r' < tty.txt | grep vxfilm | head -n 1)
pasted=()
eval "pasted=($shown)" 2> /dev/null
if [ "${#pasted[@]}" = 1 ] && [[ ${pasted[0]} == vxfilm://hashid=*"|size=5|name=film.bin" ]]; then
  echo "ok  the link on a terminal reads back as one word: $shown"
else
  echo "$NAME: FAIL: the link printed on a terminal is not one shell word: $shown"
  failures=$((failures + 1))
fi

# The address and port a run is given hold for that run only: the next run with the same home
# and neither option listens on a random port on every address. While it runs, a second peer on
# that home is refused.
# listeners PID: the TCP addresses PID listens on, once it listens (at most 30 s).
listeners() {
  local l
  for _ in $(seq 300); do
    l=$(ss -Hltnp | grep "pid=$1," | awk '{print $4}')
    [ -n "$l" ] && break
    sleep 0.1
  done
  echo "$l"
}
rm -rf peer
"$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 --bind 127.0.0.5 --port 27777 seed film.bin \
  > first.out 2> first.err < /dev/null &
FIRST=$!
first=$(listeners "$FIRST")
kill "$FIRST" 2> /dev/null
wait "$FIRST" 2> /dev/null
"$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 seed film.bin > second.out 2> second.err < /dev/null &
SECOND=$!
second=$(listeners "$SECOND")
cases=$((cases + 1))
if [[ "$first" == *127.0.0.5:27777* ]] && [ -n "$second" ] && [[ "$second" != *127.0.0.5* ]] &&
  [[ "$second" != *:27777* ]]; then
  echo "ok  --bind 127.0.0.5 --port 27777 held for its run only (then: $(echo $second))"
else
  echo "$NAME: FAIL: the run after --bind 127.0.0.5 --port 27777 listens on: $(echo $second) (that one: $(echo $first))"
  failures=$((failures + 1))
fi
check 2 "the configuration folder peer/config is in use by another vexo-peer" -- \
  timeout 20 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 seed film.bin
kill "$SECOND" 2> /dev/null
wait "$SECOND" 2> /dev/null

# stops_within LIMIT_MS SIGNAL SECONDS COMMAND...: COMMAND runs in the background; SECONDS
# later it is sent SIGNAL. With "none" it decides by itself (its --timeout, or a refusal), and
# the moment is the line it writes on standard error when it decides (its start-up, slow under
# a sanitizer on a busy machine, is not part of its stop); SECONDS is then how long it may take
# to get there. It must have exited within LIMIT_MS of that moment.
stops_within() {
  local limit=$1 signal=$2 after=$3 pid t0 t1 ms
  shift 3
  cases=$((cases + 1))
  "$@" > stop.out 2> stop.err < /dev/null &
  pid=$!
  if [ "$signal" = none ]; then
    t0=$(date +%s%N)
    while [ ! -s stop.err ] && kill -0 "$pid" 2> /dev/null &&
      [ $((($(date +%s%N) - t0) / 1000000)) -lt $((after * 1000)) ]; do sleep 0.02; done
    if [ ! -s stop.err ]; then
      echo "$NAME: FAIL: $*: it said nothing on standard error within $after s"
      failures=$((failures + 1))
      kill -KILL "$pid" 2> /dev/null
      wait "$pid" 2> /dev/null
      return
    fi
  else
    sleep "$after"
  fi
  t0=$(date +%s%N)
  if [ "$signal" != none ] && ! kill "-$signal" "$pid" 2> /dev/null; then
    echo "$NAME: FAIL: $*: it ended before it was told to stop"
    failures=$((failures + 1))
    wait "$pid"
    return
  fi
  while kill -0 "$pid" 2> /dev/null && [ $((($(date +%s%N) - t0) / 1000000)) -lt 5000 ]; do sleep 0.02; done
  t1=$(date +%s%N)
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  ms=$(((t1 - t0) / 1000000))
  if [ "$ms" -le "$limit" ]; then
    echo "ok  stopped $ms ms after the moment: $*"
  else
    echo "$NAME: FAIL: $*: still running $ms ms after it was told to stop (limit $limit ms)"
    tr '\r' '\n' < stop.err | tail -n 3 | sed 's/^/    /'
    failures=$((failures + 1))
  fi
  rm -rf peer
}
# A peer that registers itself with a silent query server, told to stop by its time-out or a
# signal; a seed of a file that is not there.
rm -rf peer
stops_within 1000 none 30 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "$LINK"
stops_within 1000 TERM 2 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get "$LINK"
stops_within 1000 INT 2 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" seed film.bin
stops_within 1000 none 30 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" seed /nonexistent.mp4

# ---- vexo-remux ---------------------------------------------------------------------------------
# Inputs that are not films the remuxer can copy, the same bytes on every run (random bytes now
# and then look like some format with a stream and are refused for another reason): a Matroska
# file cut off after its first four bytes; lyrics, a text format with no video or audio; and a
# WAV file whose PCM audio an MP4 file cannot hold (the MP4 header is refused after the output
# file was opened, so that file must not be left behind).
{ printf '\x1a\x45\xdf\xa3'; head -c 65532 /dev/zero; } > bad.mkv
printf '[00:01.00]la la la\n[00:02.50]la la\n[00:04.00]la\n' > words.mkv
python3 -c 'import struct,sys
n = 16000
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", 36 + n) + b"WAVE" + b"fmt " +
                        struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" + struct.pack("<I", n) + bytes(n))' > pcm.mkv
check 2 "unknown option --bogus" -- "$REMUX" --bogus in.mkv out.mp4
check 2 "-ss wants a time in seconds, not 'soon'" -- "$REMUX" in.mkv out.mp4 -ss soon
check 2 "-ss needs a time in seconds" -- "$REMUX" in.mkv out.mp4 -ss
check 2 "-t needs a time in seconds" -- "$REMUX" in.mkv out.mp4 -t
check 2 "no output file given" -- "$REMUX" in.mkv
check 1 "cannot read /nonexistent.mkv: No such file" -- "$REMUX" /nonexistent.mkv out.mp4
check 1 "bad.mkv was not remuxed: Invalid data" -- "$REMUX" bad.mkv out.mp4
check 1 "words.mkv was not remuxed: Output file #0 does not contain any stream" -- "$REMUX" words.mkv out.mp4
check 1 "pcm.mkv was not remuxed: Could not find tag for codec pcm_s16le" -- "$REMUX" pcm.mkv out.mp4
# A refusal that comes before the output is opened leaves a file of that name as it was.
cases=$((cases + 1))
echo kept > out.mp4
"$REMUX" bad.mkv out.mp4 > /dev/null 2>&1 < /dev/null
if [ "$(cat out.mp4 2> /dev/null)" = kept ]; then
  echo "ok  an out.mp4 the refused run never opened is kept"
else
  echo "$NAME: FAIL: $REMUX bad.mkv out.mp4: an out.mp4 that was there before is gone or changed"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] || { echo "$NAME: $failures of $cases cases failed"; exit 1; }
echo "$NAME: all $cases cases passed"

# ---- vexo-remux: bad usage exits 2 with one line naming it; no film is ever written over -----
# Each row: the exit status | the words the one line must hold | the command. The inputs are a
# 10 s film made with the ffmpeg program (film.mkv), its MP4 copy (film.mp4) and two links to
# that copy; every row must leave them as they were and leave no out.mp4 or out.avi.
remux_failures=0
remux_fail() {
  echo "$NAME: FAIL: vexo-remux: $1"
  sed 's/^/    /' err.txt | tr '\r' '\n' | tail -n 5
  remux_failures=$((remux_failures + 1))
}
if ! command -v ffmpeg > /dev/null 2>&1 ||
   ! ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=10:s=160x120:r=10 -f lavfi -i sine=d=10 \
       -c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -shortest film.mkv < /dev/null ||
   ! ffmpeg -nostdin -v error -y -i film.mkv -c copy film.mp4 < /dev/null; then
  # The cases above passed; these did not run, which the test command lists as a skip.
  echo "$NAME: the vexo-remux cases on a film skipped (the ffmpeg program with libx264 is needed to make the film)"
  exit 77
fi
ln -f film.mp4 hard.mp4
ln -sf film.mp4 soft.mp4
films_sum=$(cat film.mkv film.mp4 | md5sum)
REMUX_CASES=(
  "2|film.mp4 and film.mp4 are the same file|\"\$REMUX\" film.mp4 film.mp4"
  "2|film.mp4 and file:film.mp4 are the same file|\"\$REMUX\" film.mp4 file:film.mp4"
  "2|file:./film.mp4 and film.mp4 are the same file|\"\$REMUX\" file:./film.mp4 film.mp4"
  "2|film.mp4 and hard.mp4 are the same file|\"\$REMUX\" film.mp4 hard.mp4"
  "2|soft.mp4 and film.mp4 are the same file|\"\$REMUX\" soft.mp4 film.mp4"
  "2|the output out.avi is not an .mp4 file|\"\$REMUX\" film.mkv out.avi"
  "2|-ss 20 is past the end (10 s) of film.mkv|\"\$REMUX\" film.mkv out.mp4 -ss 20"
  "2|-ss wants a time in seconds, not 'soon'|\"\$REMUX\" film.mkv out.mp4 -ss soon"
  "2|-t must be at least one second|\"\$REMUX\" film.mkv out.mp4 -t 0"
  "2|unknown option --bogus|\"\$REMUX\" --bogus film.mkv out.mp4"
  "2|no output file given|\"\$REMUX\" film.mkv"
  "2|no input file given|\"\$REMUX\""
  "2|one input and one output only (more.mp4 is one more)|\"\$REMUX\" film.mkv out.mp4 more.mp4"
  "1|cannot read /nonexistent.mkv: No such file|\"\$REMUX\" /nonexistent.mkv out.mp4"
  "1|bad.mkv was not remuxed: Invalid data|\"\$REMUX\" bad.mkv out.mp4"
)
for row in "${REMUX_CASES[@]}"; do
  IFS='|' read -r want words cmd <<< "$row"
  rm -f out.mp4 out.avi
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 eval "$cmd" > out.txt 2> err.txt < /dev/null
  rc=$?
  lines=$(tr '\r' '\n' < err.txt | grep -c -v '^[[:space:]]*$')
  problem=""
  [ "$rc" = "$want" ] || problem="exit status $rc, not $want"
  [ "$lines" = 1 ] || problem="$problem; $lines lines on standard error"
  grep -qF -- "$words" err.txt || problem="$problem; no \"$words\""
  [ ! -e out.mp4 ] && [ ! -e out.avi ] || problem="$problem; an output left behind"
  [ "$(cat film.mkv film.mp4 | md5sum)" = "$films_sum" ] || problem="$problem; an input film changed"
  if [ -n "$problem" ]; then
    remux_fail "$cmd: ${problem#; }"
  else
    echo "ok  ($rc) $(tr '\r' '\n' < err.txt | grep -v '^[[:space:]]*$')"
  fi
done
# The help goes to standard output with status 0; a good run prints the file it wrote.
rm -f out.mp4
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" --help > out.txt 2> err.txt < /dev/null
rc=$?
if [ "$rc" = 0 ] && grep -q '^usage: vexo-remux IN OUT.mp4' out.txt && [ ! -s err.txt ]; then
  echo "ok  (0) vexo-remux --help on standard output"
else
  remux_fail "--help: status $rc, or the text not on standard output alone"
fi
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" film.mkv out.mp4 -ss 2 -t 3 > out.txt 2> err.txt < /dev/null
rc=$?
if [ "$rc" = 0 ] && [ "$(cat out.txt)" = out.mp4 ] && [ -s out.mp4 ]; then
  echo "ok  (0) vexo-remux film.mkv out.mp4 -ss 2 -t 3"
else
  remux_fail "film.mkv out.mp4 -ss 2 -t 3: status $rc, or no out.mp4"
fi
[ "$remux_failures" = 0 ] || { echo "$NAME: $remux_failures vexo-remux cases failed"; exit 1; }
echo "$NAME: all $(( ${#REMUX_CASES[@]} + 2 )) vexo-remux cases passed"
