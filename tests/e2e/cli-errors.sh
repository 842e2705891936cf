#!/usr/bin/env bash
# The command-line errors of vexo, vexo-peer, vexo-fetch and vexo-remux: each case must end with
# its exit status (2 for bad usage in every program) and exactly one line on standard error that
# names the problem (the words the table gives), and leave no out.mp4 behind. vexo-peer's
# --bind and --port hold for their run only; a second vexo-peer on one home is refused, and the
# client and vexo-peer on one home too, whichever comes second. The help texts, what the programs
# say on the way (vexo-fetch's -o, vexo-peer's seed of one file twice, its peerid and its progress
# line over a fetch from a seed). The client's offline downloads that fail (an HTTP error, a film
# the engine could keep in memory only) end its run with 1; full volumes (a tmpfs of the script's,
# as root): the client refuses a full home, vexo-peer names the room a seed or a fetch lacks.
# Then the programs that are told to stop (a time-out, a signal, a job that failed) must exit
# within a second of that moment. Runs in a private network namespace (nothing leaves loopback).
# Call: cli-errors.sh VEXO VEXO_PEER VEXO_FETCH VEXO_REMUX TRACKER_DOUBLE QUERY_DOUBLE
set -u
NAME=cli-errors
VEXO=$(realpath "$1") PEER=$(realpath "$2") FETCH=$(realpath "$3") REMUX=$(realpath "$4")
TRACKER=$(realpath "$5") QUERY=$(realpath "$6")
PROBE=$(dirname "$PEER")/vexo-peer-probe
source "$(dirname "$0")/e2e-common.sh"
# The stalling HTTP server of the stop cases: stall_server.py FILM CUT [TRICKLE].
STALL_SERVER=$(realpath "$(dirname "$0")/stall_server.py")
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

# flunk_made WHAT DIR: a refused run (WHAT) left DIR behind.
flunk_made() {
  cases=$((cases + 1))
  failures=$((failures + 1))
  echo "$NAME: FAIL: $1 was refused but left $2: $(find "$2" | tr '\n' ' ')"
}

# Each: the status, the words the one line must hold, and the command.
check 2 "unknown option '--bogus'" -- "$VEXO" --bogus
check 2 "--fetch needs a value" -- "$VEXO" --fetch
check 2 "--quit-after needs a number of seconds, 0 or more, not 'soon'" -- "$VEXO" --quit-after soon
check 2 "--set needs KEY=VALUE" -- "$VEXO" --set novalue
check 2 "unknown setting 'NoSuchKey'" -- "$VEXO" --set NoSuchKey=1
check 2 "unknown argument 'frobnicate'" -- "$VEXO" frobnicate
check 2 "VexoReachability must be wifi, wwan or none, not 'bogus'" -- "$VEXO" --set VexoReachability=bogus
check 2 "cannot read the script '/nonexistent.txt': No such file or directory" -- "$VEXO" --script /nonexistent.txt
check 2 "--fetch needs a film link" "not 'not-a-link'" -- "$VEXO" --fetch not-a-link
# A screenshot that cannot be saved is refused before the run, not after it.
check 2 "--screenshot: cannot write '/nonexistent/a.png': No such file or directory" -- \
  timeout 60 "$VEXO" --offscreen --screenshot /nonexistent/a.png
check 2 "--download needs a vxfilm:// film link or an http:// URL, not 'not-a-link'" -- "$VEXO" --download not-a-link
check 2 "no display" "nothing to show" "--offscreen" -- "${NO_DISPLAY[@]}" "$VEXO"
check 1 "catalogue: cannot load http://127.0.0.1:9/" -- "$VEXO" --offscreen --catalogue --set VexoCatalogueHost=127.0.0.1:9
check 2 "unknown option '--bogus'" -- "$PEER" --bogus get x
check 2 "unknown command 'frobnicate' (seed, get, peerid, live-source, live-join; vexo-peer --help)" -- \
  "$PEER" --query 127.0.0.1:9 frobnicate
check 2 "--port needs a number from 0 to 65535, not '70000'" -- "$PEER" --port 70000 get x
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
check 2 "cannot create the cache folder 'cachefile/films': Not a directory" -- \
  "$PEER" --config peer/config --cache cachefile/films "${NOWHERE[@]}" get "$LINK"
check 2 "cannot open '/nonexistent.mp4': No such file or directory" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" seed /nonexistent.mp4
for opt in --query --reg --stun --stat; do
  check 2 "$opt needs HOST:PORT, not 'nocolon'" -- \
    "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" "$opt" nocolon --quiet --timeout 2 get "$LINK"
done
check 2 "--query needs HOST:PORT, not '127.0.0.1:0'" -- \
  "$PEER" "${PEER_DIRS[@]}" --query 127.0.0.1:0 --quiet --timeout 2 get "$LINK"
# An address that is none is refused, and the next run with the same home is not the worse for it.
check 2 "--bind '999.1.1.1' is not an IPv4 address (nor a host name that has one)" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --bind 999.1.1.1 --quiet --timeout 2 get "$LINK"
check 2 "--bind 'not-an-ip' is not an IPv4 address (nor a host name that has one)" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --bind not-an-ip --quiet --timeout 2 get "$LINK"
check 2 "--bind '192.0.2.7' is not an address of this machine" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --bind 192.0.2.7 --quiet --timeout 2 get "$LINK"
check 3 "timed out after" "the query server 127.0.0.1:9 never answered" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "$LINK"
# vexo-peer: an argument in a refusal is quoted (an empty one too) and a long one cut; peerid
# takes no more words; a server whose host has no address, or HOST:PORT with more after it, is
# refused; two links to one film (in either case of its hash), or a size no film can have, are
# refused naming why, before the engine starts.
LONG=$(head -c 100000 /dev/zero | tr '\0' x)
LOWER_LINK='vxfilm://hashid=zxfqqafjkegobmq2uexld7rdhqlwws7f|size=2534474|name=sample.mp4'
check 2 "--port needs a number from 0 to 65535, not ''" -- "$PEER" --port "" get x
check 2 "unknown command '' (seed, get" -- "$PEER" --query 127.0.0.1:9 ""
check 2 "'$(head -c 48 <<< "$LONG")...$(head -c 16 <<< "$LONG")' (100000 characters) is not a film link" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" get "$LONG"
check 2 "peerid takes no argument, not 'extra'" -- "$PEER" --uid 7 peerid extra
check 2 "--query 'no-such-host.invalid:1865': the host 'no-such-host.invalid' has no IPv4 address" -- \
  "$PEER" "${PEER_DIRS[@]}" --query no-such-host.invalid:1865 --quiet --timeout 2 get "$LINK"
check 2 "--query needs HOST:PORT, not '127.0.0.1:1:2'" -- \
  "$PEER" "${PEER_DIRS[@]}" --query 127.0.0.1:1:2 --quiet --timeout 2 get "$LINK"
check 2 "links 1 and 2 name one film, ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F; give each film once" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "$LINK" "$LOWER_LINK"
check 2 "its size (size=) 5000000000 is above the largest film, 4294705151 bytes" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "${LINK/2534474/5000000000}"
check 2 "its size (size=) is too large a number" -- \
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --timeout 2 get "${LINK/2534474/12345678901234567890}"
# vexo-peer: peerid says the id the engine announces, and --bind (a seed server) changes it.
if [ "$("$PEER" --uid 7 --bind 127.0.0.1 peerid 2> /dev/null)" != "$("$PEER" --uid 7 peerid 2> /dev/null)" ] &&
  [ "$("$PEER" --uid 7 --bind 0.0.0.0 peerid 2> /dev/null)" = "$("$PEER" --uid 7 peerid 2> /dev/null)" ]; then
  cases=$((cases + 1))
  echo "ok  vexo-peer --bind 127.0.0.1 peerid: $("$PEER" --uid 7 --bind 127.0.0.1 peerid 2>&1)"
else
  cases=$((cases + 1))
  failures=$((failures + 1))
  echo "$NAME: FAIL: vexo-peer --bind 127.0.0.1 peerid: $("$PEER" --uid 7 --bind 127.0.0.1 peerid 2>&1), as without --bind"
fi
check 2 "--bind '192.0.2.7' is not an address of this machine" -- "$PEER" --uid 7 --bind 192.0.2.7 peerid
# vexo-peer: a probe ended by the time-out is no failure of its own: one line, the time-out's.
check 3 "timed out after" "the query server 127.0.0.1:9 never answered" -- \
  "$PROBE" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --quiet --probe --timeout 2 get "$LINK"
# vexo-peer: a live source whose query server is silent ends with its --seconds, as a time-out
# (3), naming the server.
check 3 "timed out after 3 s" "the query server 127.0.0.1:9 never answered" -- \
  timeout 20 "$PEER" --config live/config --cache live/cache "${NOWHERE[@]}" --uid 7006 --bind 127.0.0.1 --seconds 3 \
  live-source rtmp://127.0.0.1:1/live/x
# vexo-peer: a refused run creates nothing: a seed of an empty file (no configuration records, no
# profile), and a cache folder that cannot be made (no configuration folder).
: > empty.bin
check 2 "'empty.bin' is empty: there is nothing to seed" -- \
  "$PEER" --config e1/config --cache e1/cache "${NOWHERE[@]}" --uid 7001 seed empty.bin
[ ! -e e1 ] || flunk_made "seed empty.bin" e1
check 2 "cannot create the cache folder 'cachefile/films': Not a directory" -- \
  "$PEER" --config np2/config --cache cachefile/films "${NOWHERE[@]}" get "$LINK"
[ ! -e np2 ] || flunk_made "--cache cachefile/films" np2
# vexo-peer-probe (vexo-peer with --probe) names itself.
check 2 "vexo-peer-probe: unknown option '--bogus' (vexo-peer-probe --help" -- "$PROBE" --bogus get x
cases=$((cases + 1))
if "$PROBE" --help 2> /dev/null | head -n 1 | grep -q "^vexo-peer-probe: " &&
  "$PROBE" --help 2> /dev/null | grep -q "^Usage: vexo-peer-probe \[options\] seed"; then
  echo "ok  vexo-peer-probe --help names vexo-peer-probe"
else
  echo "$NAME: FAIL: vexo-peer-probe --help does not name vexo-peer-probe"
  failures=$((failures + 1))
fi
check 2 "unknown option '--bogus'" -- "$FETCH" --home home --bogus
cases=$((cases + 1))
if "$FETCH" --help 2> /dev/null | grep -q "^  -v, --verbose "; then
  echo "ok  vexo-fetch --help lists -v"
else
  echo "$NAME: FAIL: vexo-fetch --help does not list -v"
  failures=$((failures + 1))
fi
check 2 "no URL given" -- "$FETCH" --home home
check 2 "--home needs a folder, not ''" -- "$FETCH" --home '' http://127.0.0.1:9/film.mp4
check 1 "cannot create the folders under /proc/nope: /proc/nope: No such file or directory" -- \
  "$FETCH" --home /proc/nope http://127.0.0.1:9/film.mp4
check 2 "-n needs a number from 1 to 64, not 'abc'" -- "$FETCH" --home home -n abc http://127.0.0.1:9/film.mp4
check 2 "-n needs a number from 1 to 64, not '0'" -- "$FETCH" --home home -n 0 http://127.0.0.1:9/film.mp4
check 2 "-s needs a number from 0 to" "not '-5'" -- "$FETCH" --home home -s -5 http://127.0.0.1:9/film.mp4
check 2 "'not-a-url' is not a URL" -- "$FETCH" --home home not-a-url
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
check 2 "the configuration folder peer/config is in use by vexo-peer (process $SECOND)" -- \
  timeout 20 "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 seed film.bin
# vexo-peer: refused for a held folder, a second peer leaves no folder or lock file of its own.
check 2 "the cache folder peer/cache is in use by vexo-peer (process $SECOND)" -- \
  timeout 20 "$PEER" --config other/config --cache peer/cache "${NOWHERE[@]}" --uid 7001 seed film.bin
[ ! -e other ] || flunk_made "a peer on a held cache" other
check 2 "the configuration folder peer/config is in use by vexo-peer (process $SECOND)" -- \
  timeout 20 "$PEER" --config peer/config --cache o3/cache "${NOWHERE[@]}" --uid 7001 seed film.bin
[ ! -e o3 ] || flunk_made "a peer on a held configuration folder" o3
kill "$SECOND" 2> /dev/null
wait "$SECOND" 2> /dev/null

# pass TEXT / flunk TEXT [FILE]: one case of the sections below, passed or failed (FILE's last
# lines shown).
pass() {
  cases=$((cases + 1))
  echo "ok  $1"
}
flunk() {
  cases=$((cases + 1))
  failures=$((failures + 1))
  echo "$NAME: FAIL: $1"
  [ -z "${2:-}" ] || tr '\r' '\n' < "$2" | tail -n 5 | sed 's/^/    /'
}
# wait_for FILE PATTERN: until FILE holds a line matching PATTERN (grep -E), 60 s at most.
wait_for() {
  local end=$((SECONDS + 60))
  until grep -qE "$2" "$1" 2> /dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# A query server that never answers: the line says that the peer asks it while its questions have
# their time (ten seconds of rounds over UDP), and only then that it does not answer. It runs
# beside the cases below (its twelve seconds are waiting); its line is read at their end.
"$PEER" --config silent/config --cache silent/cache "${NOWHERE[@]}" --uid 7004 --timeout 12 get "$LINK" \
  > silent.out 2> silent.err < /dev/null &
SILENT=$!
PIDS+=($SILENT)

# ---- The help texts -----------------------------------------------------------------------------
# Each program's help says "Usage:" (one spelling for all), on standard output.
for p in "$VEXO" "$PEER" "$PROBE" "$FETCH" "$REMUX"; do
  usage=$("$p" --help 2> /dev/null | grep -i -m 1 '^usage:')
  if [[ $usage == "Usage: $(basename "$p") "* ]]; then pass "$(basename "$p") --help: $usage"
  else flunk "$(basename "$p") --help says \"$usage\", not \"Usage: $(basename "$p") ...\""; fi
done
if "$REMUX" --help 2> /dev/null | grep -q '^  -h, --help '; then pass "vexo-remux --help lists -h"
else flunk "vexo-remux --help does not list -h"; fi
# vexo-peer's commands: each one's text starts in one column, its further lines too.
for p in "$PEER" "$PROBE"; do
  "$p" --help > help.txt 2> /dev/null
  columns=$(python3 - help.txt << 'PY'
import re, sys
cols = set()
commands = ["seed FILE...", "get LINK...", "peerid", "live-source URL", "live-join HASH"]
inside = False
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    m = re.match(r"^(Usage: |       )\S+ \[options\] (.*)$", line)
    if m:
        rest = m.group(2)
        cmd = next((c for c in commands if rest.startswith(c + " ")), None)
        if cmd is None:
            cols.add("unknown command line: " + line)
            continue
        text = rest[len(cmd):]
        cols.add(len(line) - len(rest) + len(cmd) + len(text) - len(text.lstrip(" ")))
        inside = True
    elif inside and line.startswith(" "):
        cols.add(len(line) - len(line.lstrip(" ")))
    else:
        inside = False
print(" ".join(str(c) for c in sorted(cols, key=str)))
PY
)
  if [[ $columns =~ ^[0-9]+$ ]]; then pass "$(basename "$p") --help: every command's text starts in column $columns"
  else flunk "$(basename "$p") --help: the commands' texts start in columns $columns" help.txt; fi
done
first=$("$PROBE" --help 2> /dev/null | head -n 1)
if [ "$first" = "vexo-peer-probe: vexo-peer with the media layer: vexo-peer runs it for get --probe" ]; then
  pass "vexo-peer-probe --help begins: $first"
else
  flunk "vexo-peer-probe --help begins: $first"
fi
# vexo-peer: each program's help names every exit status it can end with.
for p in "$PEER" "$PROBE"; do
  statuses=$("$p" --help 2> /dev/null | sed -n '/^Exit status:/,$p' | tr '\n' ' ')
  missing=""
  for s in 0 1 2 3 4 5 6; do [[ $statuses =~ (^|[^0-9])$s\  ]] || missing="$missing $s"; done
  if [ -n "$statuses" ] && [ -z "$missing" ]; then pass "$(basename "$p") --help names exit statuses 0 to 6"
  else flunk "$(basename "$p") --help does not name exit status(es)${missing:- 0 to 6}: $statuses"; fi
done
if "$PEER" --help 2> /dev/null | grep -q "copy the files into the cache (a second copy of each on"; then
  pass "vexo-peer --help says that seed copies the films into the cache"
else
  flunk "vexo-peer --help does not say that seed copies the films into the cache"
fi

# ---- vexo-fetch -o with a folder: said before the transfer; the film goes into the cache -------
head -c 300001 /dev/urandom > served.bin
python3 -m http.server --bind 127.0.0.1 8000 > http.log 2>&1 &
HTTPD=$!
PIDS+=($HTTPD)
for _ in $(seq 100); do
  python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8000), 1)' 2> /dev/null && break
  sleep 0.1
done
check 0 "-o /some/dir/x.bin: the film goes into the cache folder $W/fetched/Library/Caches as x.bin (the folder is not used)" -- \
  "$FETCH" --home fetched --quiet -o /some/dir/x.bin http://127.0.0.1:8000/served.bin
if [ "$(cat out.txt)" = "$W/fetched/Library/Caches/x.bin" ] && cmp -s served.bin "$W/fetched/Library/Caches/x.bin"; then
  pass "vexo-fetch -o /some/dir/x.bin wrote $(cat out.txt)"
else
  flunk "vexo-fetch -o /some/dir/x.bin: the path it printed is $(cat out.txt)"
fi
# vexo-fetch: run again once the file is complete, with -o (a name of its own or the URL's) as
# without it: complete at once, the path printed, status 0.
for name in "" served.bin x.bin; do
  opt=()
  [ -z "$name" ] || opt=(-o "$name")
  for run in 1 2; do
    "$FETCH" --home again --quiet "${opt[@]}" http://127.0.0.1:8000/served.bin > again.out 2> again.err < /dev/null
    rc=$?
  done
  if [ "$rc" = 0 ] && [ "$(cat again.out)" = "$W/again/Library/Caches/${name:-served.bin}" ] &&
    cmp -s served.bin "$(cat again.out)"; then
    pass "vexo-fetch ${opt[*]} run again once complete: status 0, $(cat again.out)"
  else
    flunk "vexo-fetch ${opt[*]} run again once complete: status $rc, $(tr '\n' ' ' < again.err)" again.err
  fi
  rm -rf again
done
# The client's offline download of a URL that fails (a 404, a refused connection) ends the run
# with status 1 once every job has ended, the failure said in one line.
QUIET_CLIENT=(--offscreen --set VexoReachability=wifi --set VexoCatalogueHost=127.0.0.1:9
  --set VexoImageHost=127.0.0.1:9 --set VexoReachabilityHost=127.0.0.1:9 --set VexoQueryServer=127.0.0.1:9
  --set VexoRegServer=127.0.0.1:9 --set VexoStunServer=127.0.0.1 --set VexoStatServer=127.0.0.1)
check 1 "offline download of nosuch.mkv failed: HTTP/1.0 404" -- \
  env VEXO_HOME="$W/h404" timeout 60 "$VEXO" "${QUIET_CLIENT[@]}" --download http://127.0.0.1:8000/nosuch.mkv
check 1 "offline download of film.mkv failed: " -- \
  env VEXO_HOME="$W/hrefused" timeout 60 "$VEXO" "${QUIET_CLIENT[@]}" --download http://127.0.0.1:9/film.mkv
# Two jobs, one that fails: the run goes on to the other and ends with 1 once both have ended.
VEXO_HOME="$W/hmixed" timeout 60 "$VEXO" "${QUIET_CLIENT[@]}" --download http://127.0.0.1:8000/nosuch.mkv \
  --download http://127.0.0.1:8000/served.bin > mixed.out 2> mixed.err < /dev/null
rc=$?
if [ "$rc" = 1 ] && grep -q "^vexo: download 2 finished: served.bin (300001 bytes)" mixed.out &&
  grep -q "^vexo: every offline download ended: 1 of 2 failed" mixed.out &&
  [ "$(grep -c . mixed.err)" = 1 ] && grep -q "offline download of nosuch.mkv failed" mixed.err; then
  pass "vexo --download of a 404 and a film: the film finished, status 1"
else
  flunk "vexo --download of a 404 and a film: status $rc, $(tr '\n' '|' < mixed.out) $(tr '\n' '|' < mixed.err)"
fi
# One link given twice: its two records end together, finished or failed.
VEXO_HOME="$W/htwice" timeout 60 "$VEXO" "${QUIET_CLIENT[@]}" --download http://127.0.0.1:8000/served.bin \
  --download http://127.0.0.1:8000/served.bin > twice.out 2> twice.err < /dev/null
rc=$?
VEXO_HOME="$W/htwice404" timeout 60 "$VEXO" "${QUIET_CLIENT[@]}" --download http://127.0.0.1:8000/nosuch.mkv \
  --download http://127.0.0.1:8000/nosuch.mkv > twice404.out 2> twice404.err < /dev/null
rc404=$?
if [ "$rc" = 0 ] && grep -q "^vexo: every offline download finished" twice.out && [ "$rc404" = 1 ] &&
  grep -q "^vexo: every offline download ended: 2 of 2 failed" twice404.out; then
  pass "vexo --download of one link twice: status 0 when it finishes, 1 when it fails"
else
  flunk "vexo --download of one link twice: status $rc ($(tr '\n' '|' < twice.out)), of a 404 twice: status $rc404 ($(tr '\n' '|' < twice404.out))"
fi
kill "$HTTPD" 2> /dev/null
wait "$HTTPD" 2> /dev/null

# ---- vexo -v: the settings line is a diagnostic, the badge named even when none is stored -------
VEXO_HOME=$W/verbose "$VEXO" -v --offscreen --quit-after 2 > v.out 2> v.err < /dev/null
if grep -qx "vexo: settings database ready, My-videos badge (none)" v.err; then
  pass "vexo -v: $(grep 'settings database ready' v.err)"
else
  flunk "vexo -v: the settings line reads: $(grep -h 'settings database ready' v.out v.err)"
fi

# vexo (the client): a home it cannot use, a --screenshot that names a folder or nothing and a
# --quit-after that is no finite time are refused before the launch, with one line and status 2;
# the arguments a refusal shows are quoted ('' for an empty one), on one line, a long one cut;
# --help names every exit status; without -v the category list that cannot be loaded is no line
# (the screen says so), with -v its line names the address; a job ends a run without a display.
: > homefile
mkdir -p ro/Documents/config ro/Library/Caches ro/Library/Preferences ro/tmp
# As root a folder is written whatever its mode: a read-only mount of it, in a mount namespace.
if [ "$(id -u)" = 0 ]; then
  READ_ONLY=(unshare --mount -- sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"'
    sh "$W/ro")
else
  chmod -R a-w ro
  READ_ONLY=()
fi
check 2 "cannot use the home folder '$W/homefile' (VEXO_HOME): it is not a folder" -- \
  env VEXO_HOME="$W/homefile" timeout 60 "$VEXO" --offscreen --quit-after 1
check 2 "cannot use the home folder '$W/homefile/home' (VEXO_HOME): '$W/homefile' is not a folder" -- \
  env VEXO_HOME="$W/homefile/home" timeout 60 "$VEXO" --offscreen --quit-after 1
check 2 "cannot use the home folder '$W/ro' (VEXO_HOME): cannot write in it: " -- \
  "${READ_ONLY[@]}" env VEXO_HOME="$W/ro" timeout 60 "$VEXO" --offscreen --quit-after 1
[ "$(id -u)" = 0 ] || chmod -R u+w ro
check 2 "--screenshot: '$W' names a folder; give the name of a PNG file to write" -- \
  timeout 60 "$VEXO" --offscreen --quit-after 1 --screenshot "$W"
check 2 "--screenshot: '$W/shots/' names a folder; give the name of a PNG file to write" -- \
  timeout 60 "$VEXO" --offscreen --quit-after 1 --screenshot "$W/shots/"
check 2 "--screenshot needs the name of a PNG file to write, not ''" -- \
  timeout 60 "$VEXO" --offscreen --quit-after 1 --screenshot ''
for t in inf infinity 1e999 -1; do
  check 2 "--quit-after needs a number of seconds, 0 or more, not '$t'" -- timeout 60 "$VEXO" --offscreen --quit-after "$t"
done
# 0 seconds: the run ends once the client has launched.
VEXO_HOME=$W/zero timeout 60 "$VEXO" --offscreen --quit-after 0 > zero.out 2> zero.err < /dev/null
rc=$?
if [ "$rc" = 0 ] && grep -q "^vexo: launched" zero.out && grep -q "^vexo: stopped" zero.out && [ ! -s zero.err ]; then
  pass "vexo --quit-after 0 launches and ends with status 0"
else
  flunk "vexo --quit-after 0: status $rc, $(tr '\n' '|' < zero.out) $(tr '\n' '|' < zero.err)"
fi
check 2 "--set needs KEY=VALUE, not ''" -- "$VEXO" --set ''
check 2 "--fetch needs a film link" "not ''" -- "$VEXO" --fetch ''
check 2 "--download needs a vxfilm:// film link or an http:// URL, not ''" -- "$VEXO" --download ''
check 2 "unknown argument '' (vexo --help lists the options)" -- "$VEXO" ''
check 2 "unknown setting 'a\nb' (vexo --help lists the settings)" -- "$VEXO" --set $'a\nb=1'
# (The argument is made inside the command, so that a failure's line shows the command short.)
check 2 "unknown argument 'xxxxxxxxxxxxxxxx" "xxxx...xxxx" "' (100000 characters) (vexo --help lists the options)" -- \
  bash -c '"$0" "$(head -c 100000 /dev/zero | tr "\0" x)"' "$VEXO"
if [ "$(wc -c < err.txt)" -lt 200 ]; then pass "vexo's refusal of a 100000-character argument is $(wc -c < err.txt) bytes"
else flunk "vexo's refusal of a 100000-character argument is $(wc -c < err.txt) bytes"; fi
help=$("$VEXO" --help 2> /dev/null)
if grep -q "^Exit status: 0 done" <<< "$help" && grep -q "1 a job or a script step failed" <<< "$help" &&
  grep -q "a home folder it cannot use" <<< "$help" && grep -q "130 or 143 a second SIGINT or SIGTERM" <<< "$help"; then
  pass "vexo --help names its exit statuses 0, 1, 2, 130 and 143"
else
  flunk "vexo --help does not name every exit status: $(grep -A3 '^Exit status' <<< "$help" | tr '\n' ' ')"
fi
NOWHERE_CLIENT=(--offscreen --quit-after 4 --set VexoReachability=wifi --set VexoCatalogueHost=127.0.0.1:9
  --set VexoImageHost=127.0.0.1:9 --set VexoReachabilityHost=127.0.0.1:9 --set VexoQueryServer=127.0.0.1:9
  --set VexoRegServer=127.0.0.1:9 --set VexoStunServer=127.0.0.1 --set VexoStatServer=127.0.0.1)
VEXO_HOME=$W/nowhere "$VEXO" "${NOWHERE_CLIENT[@]}" > quiet.out 2> quiet.err < /dev/null
VEXO_HOME=$W/nowhere "$VEXO" -v "${NOWHERE_CLIENT[@]}" > loud.out 2> loud.err < /dev/null
if [ ! -s quiet.err ] && grep -q "^vexo: stopped" quiet.out &&
  grep -q "^Error downloading rough data from http://127.0.0.1:9/videoCategory.xml: " loud.err; then
  pass "vexo with no catalogue host: nothing on standard error; with -v: $(grep -m 1 'rough data' loud.err)"
else
  flunk "vexo with no catalogue host: standard error holds $(tr '\n' '|' < quiet.err); with -v: $(grep 'rough data' loud.err)"
fi
# A job is an end of the run: without a display the client runs it headless (stopped here by the
# time-out's SIGTERM, as nothing serves the film).
"${NO_DISPLAY[@]}" VEXO_HOME="$W/nodisplay" timeout 6 "$VEXO" --set VexoQueryServer=127.0.0.1:9 \
  --set VexoReachability=wifi --fetch "$LINK" > nd.out 2> nd.err < /dev/null
rc=$?
if [ "$rc" = 124 ] && grep -q "^vexo: launched" nd.out && ! grep -q "no display" nd.err; then
  pass "vexo --fetch without a display runs headless"
else
  flunk "vexo --fetch without a display: status $rc, $(tr '\n' '|' < nd.err)"
fi

# ---- vexo-peer peerid: the home's stored user id, unless --uid names one -----------------------
mkdir -p stored/config empty/config
printf '[SYSTEM]\ninst=1797540885\nuid=1000\n' > stored/config/profile.cfg
if [ "$("$PEER" --config stored/config peerid 2> /dev/null)" = "$("$PEER" --uid 1000 peerid 2> /dev/null)" ] &&
  [ "$("$PEER" --config stored/config --uid 7 peerid 2> /dev/null)" = "$("$PEER" --uid 7 peerid 2> /dev/null)" ]; then
  pass "vexo-peer peerid prints the stored user id's peer id (1000), and --uid's when given"
else
  flunk "vexo-peer peerid with uid 1000 stored prints $("$PEER" --config stored/config peerid 2>&1)"
fi
check 2 "empty/config/profile.cfg holds no user id yet (the first seed or get registers one); give --uid N" -- \
  "$PEER" --config empty/config peerid

# ---- vexo-peer seed of one file twice: seeded once -------------------------------------------
# seed_once NAME FILE...: the seed must print one link, say FILE's second mention in one line
# and go on serving.
seed_once() {
  local what=$1 pid
  shift
  rm -rf peer
  "$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 seed "$@" > twice.out 2> twice.err < /dev/null &
  pid=$!
  wait_for twice.out vxfilm
  sleep 0.5
  local running=no
  kill "$pid" 2> /dev/null && running=yes
  wait "$pid" 2> /dev/null
  if [ $running = yes ] && [ "$(grep -c vxfilm twice.out)" = 1 ] && [ "$(grep -c -v '^$' twice.err)" = 1 ] &&
    grep -qF "$what" twice.err; then
    pass "seed $*: one link; $(cat twice.err)"
  else
    flunk "seed $*: $(grep -c vxfilm twice.out) link(s); standard error: $(tr '\n' ' ' < twice.err)"
  fi
}
seed_once "film.bin is given twice; it is seeded once" film.bin film.bin
ln -f film.bin hard.bin
seed_once "hard.bin is the same file as film.bin; it is seeded once" film.bin hard.bin
# Two files that hold one film: the second is refused for what it is.
cp film.bin copy.bin
rm -rf peer
"$PEER" "${PEER_DIRS[@]}" "${NOWHERE[@]}" --uid 7001 seed film.bin copy.bin > twice.out 2> twice.err < /dev/null
rc=$?
if [ "$rc" = 2 ] && [ "$(grep -c -v '^$' twice.err)" = 1 ] &&
  grep -qE "^vexo-peer: copy.bin: the engine runs this film \([A-Z2-7]{32}\) already, from another file or link$" twice.err; then
  pass "seed film.bin copy.bin: $(cat twice.err)"
else
  flunk "seed film.bin copy.bin: status $rc, $(tr '\n' ' ' < twice.err)"
fi

# ---- Full volumes: a cache or a home on a small file system of its own -----------------------
# small_fs SIZE DIR FILL COMMAND...: COMMAND with DIR a fresh tmpfs of SIZE bytes, in a mount
# namespace of its own (gone with COMMAND), filled to its last page when FILL is 1. Root only.
SMALL_FS=(unshare --mount -- sh -c 'mkdir -p "$2" && mount -t tmpfs -o size="$1" tmpfs "$2" &&
  { [ "$3" = 0 ] || cat /dev/zero > "$2/filler" 2> /dev/null || true; } && shift 3 && exec "$@"' sh)
if [ "$(id -u)" = 0 ]; then
  # vexo-peer seed into a cache with no room for the copy: the reason and the folder, status 6.
  head -c 3145729 /dev/urandom > big.bin
  check 6 "big.bin: no room for its copy in the cache folder fullc/cache: it needs 3145729 bytes, " "are free" -- \
    "${SMALL_FS[@]}" 1048576 fullc/cache 0 timeout 20 "$PEER" --config fullc/config --cache fullc/cache \
    "${NOWHERE[@]}" --uid 7001 seed big.bin
  # The client on a full home: refused before the launch (it would break the home), one line.
  check 2 "cannot use the home folder '$W/fullhome' (VEXO_HOME): its volume is full: it has no room for the " -- \
    "${SMALL_FS[@]}" 4194304 "$W/fullhome" 1 env VEXO_HOME="$W/fullhome" timeout 60 "$VEXO" --offscreen --quit-after 1
else
  echo "$NAME: full volumes need root to mount a file system; skipped"
fi

# ---- The client and vexo-peer on one home: whichever comes second ends at once ----------------
# The client first: vexo-peer on that home (its default folders, or only its cache) is refused.
rm -rf both
VEXO_HOME=$W/both "$VEXO" --offscreen --quit-after 120 > client.out 2> client.err < /dev/null &
CLIENT=$!
PIDS+=($CLIENT)
if wait_for client.out '^vexo: launched'; then
  check 2 "the configuration folder $W/both/Documents/config is in use by vexo (process $CLIENT)" -- \
    timeout 20 env VEXO_HOME="$W/both" "$PEER" "${NOWHERE[@]}" --uid 7002 seed film.bin
  check 2 "the cache folder $W/both/Library/Caches is in use by vexo (process $CLIENT)" -- \
    timeout 20 "$PEER" --config peer2/config --cache "$W/both/Library/Caches" "${NOWHERE[@]}" --uid 7002 --quiet \
    --timeout 10 get "$LINK"
else
  flunk "the client on the home both did not launch" client.err
fi
kill "$CLIENT" 2> /dev/null
wait "$CLIENT" 2> /dev/null
# vexo-peer first: the client on that home (a run, a fetch) ends before it launches.
"$PEER" "${NOWHERE[@]}" --config both/Documents/config --cache both/Library/Caches --uid 7002 seed film.bin \
  > both.out 2> both.err < /dev/null &
BOTH=$!
PIDS+=($BOTH)
if wait_for both.out vxfilm; then
  check 2 "the engine's configuration folder $W/both/Documents/config is in use by vexo-peer (process $BOTH)" -- \
    timeout 60 env VEXO_HOME="$W/both" "$VEXO" --offscreen --quit-after 20
  grep -q "launched" out.txt && flunk "the client refused on a held home launched first" out.txt
  check 2 "the engine's configuration folder $W/both/Documents/config is in use by vexo-peer (process $BOTH)" -- \
    timeout 60 env VEXO_HOME="$W/both" "$VEXO" --offscreen --quit-after 20 --fetch "$LINK"
else
  flunk "the peer on the home both printed no link" both.err
fi
kill "$BOTH" 2> /dev/null
wait "$BOTH" 2> /dev/null

# ---- vexo-peer's progress line, a fetch from a seed ------------------------------------------
# The query server is named silent only after its questions had their time; the peers are
# counted in words that fit ("1 peer"); the line at the end says where the film came from, with
# no "0 peers" beside it; --quiet shows no progress and no empty line.
COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
head -c 2097153 /dev/urandom > swarm.bin
# A larger film for a fetch that is stopped half-way and resumed.
head -c 50331649 /dev/urandom > resume.bin
"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 > query.log 2>&1 &
PIDS+=($!)
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 seed swarm.bin \
  resume.bin > s.out 2> s.err < /dev/null &
SEEDER=$!
PIDS+=($SEEDER)
if wait_for s.out 'vxfilm.*resume\.bin'; then
  SLINK=$(head -n 1 s.out)
  RLINK=$(sed -n 2p s.out)
  hex() { python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$(echo "$1" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')"; }
  SHEX=$(hex "$SLINK")
  "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --seed "$SHEX,$("$PEER" --uid 4001 peerid),127.0.0.2,7001" \
    --seed "$(hex "$RLINK"),$("$PEER" --uid 4001 peerid),127.0.0.2,7001" > tracker.log 2>&1 &
  PIDS+=($!)
  sleep 0.3
  "$PEER" "${COMMON[@]}" --config g/config --cache g/cache --uid 5001 --bind 127.0.0.3 --timeout 60 \
    get "$SLINK" > g.out 2> g.err < /dev/null
  rc=$?
  tr '\r' '\n' < g.err | grep '%' > g.lines
  if [ "$rc" = 0 ] && cmp -s swarm.bin "$(head -n 1 g.out)" && ! grep -q "does not answer" g.lines &&
    ! grep -qE '(^|[^0-9])1 peers' g.lines && ! grep -qE '^100\.00 %.* 0 peers' g.lines &&
    tail -n 1 g.lines | grep -q "from 1 peer *$"; then
    pass "get from a seed: $(head -n 1 g.lines | sed 's/  */ /g'), ..., $(tail -n 1 g.lines | sed 's/  */ /g')"
  else
    flunk "get from a seed (status $rc): $(sed 's/  */ /g' g.lines | tr '\n' '|')"
  fi
  "$PEER" "${COMMON[@]}" --config q/config --cache q/cache --uid 5002 --bind 127.0.0.4 --timeout 60 --quiet \
    get "$SLINK" > q.out 2> q.err < /dev/null
  rc=$?
  if [ "$rc" = 0 ] && [ -s q.err ] && ! grep -q '^$' q.err && ! grep -q '%' q.err && ! grep -q "bytes read" q.err; then
    pass "get --quiet from a seed: $(tr '\n' '|' < q.err)"
  else
    flunk "get --quiet from a seed (status $rc) wrote: $(cat -A q.err | tr '\n' '|')"
  fi
  # vexo-peer: a fetch stopped part-way and run again shows what it holds from its first line on
  # (not 0 %), and its speeds count only what this run fetched (the whole film over the time
  # would count the part it held).
  "$PEER" "${COMMON[@]}" --config r/config --cache r/cache --uid 5003 --bind 127.0.0.5 --timeout 60 \
    get "$RLINK" > r1.out 2> r1.err < /dev/null &
  FIRST=$!
  for _ in $(seq 1200); do
    tr '\r' '\n' < r1.err | grep -qE '^ *[1-9][0-9]\.[0-9]+ %' && break
    kill -0 "$FIRST" 2> /dev/null || break
    sleep 0.05
  done
  kill -INT "$FIRST" 2> /dev/null
  wait "$FIRST"
  rc=$?
  held=$(tr '\r' '\n' < r1.err | grep -oE '^ *[0-9.]+ %' | tail -n 1 | tr -d ' %')
  "$PEER" "${COMMON[@]}" --config r/config --cache r/cache --uid 5003 --bind 127.0.0.5 --timeout 60 \
    get "$RLINK" > r2.out 2> r2.err < /dev/null
  rc2=$?
  tr '\r' '\n' < r2.err | grep '%' > r2.lines
  if [ "$rc" = 4 ] && [ "$rc2" = 0 ] && cmp -s resume.bin "$(head -n 1 r2.out)" &&
    python3 - r2.lines r2.err 50331649 "$held" << 'PY'
import re, sys
lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
err = open(sys.argv[2]).read()
size, held = int(sys.argv[3]), float(sys.argv[4])
first = float(lines[0][0])
avg = float(lines[-1][2]) * 1024  # "100.00 %  RATE KiB/s average  from N peer(s)"
secs = float(re.search(r"complete in ([0-9.]+) s", err).group(1))
left = size * (1 - first / 100)
# The first line shows what the stopped run kept (its blocks still in flight may be lost, so at
# least half the percent its last line showed); the average is what this run fetched over its
# time.
ok = first >= held / 2 and avg * secs <= left * 1.05
sys.exit(0 if ok else 1)
PY
  then
    pass "get resumed at $held %: $(head -n 1 r2.lines | sed 's/  */ /g'), ..., $(tail -n 1 r2.lines | sed 's/  */ /g')"
  else
    flunk "get resumed at $held % (status $rc, then $rc2): $(sed 's/  */ /g' r2.lines | tr '\n' '|') $(grep complete r2.err)"
  fi
  if [ "$(id -u)" = 0 ]; then
    # vexo-peer get with too little room (the film and the 102400000 bytes the engine keeps spare):
    # one line naming what is needed and what is free, status 6.
    "${SMALL_FS[@]}" 41943040 "$W/nr/cache" 0 "$PEER" "${COMMON[@]}" --config nr/config --cache "$W/nr/cache" \
      --uid 5004 --bind 127.0.0.6 --timeout 60 get "$SLINK" > nr.out 2> nr.err < /dev/null
    rc=$?
    tr '\r' '\n' < nr.err | grep -vE '^ *[0-9.]+ %|^[[:space:]]*$' > nr.lines
    want="film $(echo "$SLINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/') cannot be kept: too little room in the cache folder"
    want="$want $W/nr/cache: the film needs 104497153 bytes free (2097153 for the film and 102400000 kept spare), "
    if [ "$rc" = 6 ] && [ "$(wc -l < nr.lines)" = 1 ] && grep -qF "$want" nr.lines && grep -qE ", [0-9]+ are free$" nr.lines; then
      pass "get with too little room: $(cat nr.lines)"
    else
      flunk "get with too little room: status $rc, $(tr '\n' '|' < nr.lines)"
    fi
    # The client's offline download there: not finished (nothing would be kept), paused with its
    # record below 100 %, the run ending with status 1 and the reason.
    "${SMALL_FS[@]}" 41943040 "$W/small" 0 sh -c 'VEXO_HOME="$1" timeout 60 "$2" --offscreen \
      --set VexoQueryServer=127.0.0.1:1865 --set VexoRegServer=127.0.0.1:1865 --set VexoStunServer=127.0.0.1 \
      --set VexoStatServer=127.0.0.1 --set VexoReachability=wifi --set VexoCatalogueHost=127.0.0.1:9 \
      --set VexoImageHost=127.0.0.1:9 --set VexoReachabilityHost=127.0.0.1:9 --download "$3" > small.out 2> small.err < /dev/null
      echo $? > small.rc
      python3 -c "import plistlib,sys; r = plistlib.load(open(sys.argv[1], \"rb\"))[\"1\"]
print(r.get(\"detailsVideoCompletePercent\", \"0\"), r.get(\"detailsVideoIsAction\"), r.get(\"detailsVideoIsDownLoad\"))" \
        "$1/Documents/VideoDownloadData.plist" > small.record
      ls "$1/Library/Caches" > small.files' sh "$W/small" "$VEXO" "$SLINK"
    want="offline download of swarm.bin failed: too little room in the cache folder $W/small/Library/Caches: the film"
    want="$want needs 104497153 bytes free (2097153 for the film and 102400000 kept spare), "
    read -r pct action downloading < small.record
    if [ "$(cat small.rc)" = 1 ] && [ "$(grep -c . small.err)" = 1 ] && grep -qF "$want" small.err &&
      ! grep -q "finished" small.out && [ "${pct%%.*}" -lt 100 ] && [ "$action/$downloading" = 0/0 ] &&
      ! grep -q "^$(echo "$SLINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')" small.files; then
      pass "vexo --download with too little room: status 1, paused at ${pct:-0} %: $(cat small.err)"
    else
      flunk "vexo --download with too little room: status $(cat small.rc), record '$pct $action $downloading', $(tr '\n' '|' < small.out) $(tr '\n' '|' < small.err)"
    fi
  fi
  # vexo-peer get --stay: the closing line gives the time the fetch took, not the stay after it.
  SHASH=$(echo "$SLINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
  t0=$EPOCHREALTIME
  "$PEER" "${COMMON[@]}" --config st/config --cache st/cache --uid 5005 --bind 127.0.0.7 --timeout 60 --stay \
    get "$SLINK" > st.out 2> st.err < /dev/null &
  STAY=$!
  PIDS+=($STAY)
  for _ in $(seq 1200); do
    [ ! -e "st/cache/$SHASH.bin.zrrec" ] && cmp -s swarm.bin "st/cache/$SHASH.bin" 2> /dev/null && break
    kill -0 "$STAY" 2> /dev/null || break
    sleep 0.05
  done
  t1=$EPOCHREALTIME
  # The stay: three seconds of it, which the closing line must not count.
  sleep 3
  kill -INT "$STAY" 2> /dev/null
  wait "$STAY"
  rc=$?
  took=$(grep -o "complete in [0-9.]* s" st.err | grep -o "[0-9.]*")
  if [ "$rc" = 0 ] && [ -n "$took" ] && python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= float(sys.argv[3]) - float(sys.argv[2]) + 1 else 1)' "$took" "$t0" "$t1"; then
    pass "get --stay: complete in $took s (the film was whole $(python3 -c "print('%.2f' % ($t1 - $t0))") s after the start)"
  else
    flunk "get --stay: status $rc, complete in ${took:-?} s for a film whole $(python3 -c "print('%.2f' % ($t1 - $t0))") s after the start" st.err
  fi
  # The client's fetch of that film: standard error holds none of the system's diagnostics
  # (without -v), the settings line is a diagnostic too, and the fetch's lines give a speed.
  VEXO_HOME=$W/fetcher "$VEXO" --offscreen --set VexoQueryServer=127.0.0.1:1865 --set VexoRegServer=127.0.0.1:1865 \
    --set VexoStunServer=127.0.0.1 --set VexoStatServer=127.0.0.1 --set VexoReachability=wifi --quit-after 60 \
    --fetch "$SLINK" > f.out 2> f.err < /dev/null
  stray=$(grep -E "^(CFileSessionSink::|nat: test result|not find|PauseTask|offline download )" f.err | sort -u | tr '\n' '|')
  if grep -q "^vexo: film fetched: " f.out && [ -z "$stray" ] && ! grep -q "settings database ready" f.out &&
    grep -q "^vexo: film: 100% of 2097153 bytes" f.out && ! grep -qE " 0(\.0)? (KiB|B)/s" f.out; then
    pass "vexo --fetch: $(grep '^vexo: film: 100%' f.out), no diagnostics"
  else
    flunk "vexo --fetch: diagnostics on standard error: $stray standard output: $(tr '\n' '|' < f.out)"
  fi
else
  flunk "the seed printed no link" s.err
fi
kill "$SEEDER" 2> /dev/null
wait "$SEEDER" 2> /dev/null
wait "$SILENT" 2> /dev/null
tr '\r' '\n' < silent.err | grep '%' | sed 's/  */ /g' > silent.all
uniq < silent.all > silent.lines
# The line is drawn four times a second: at least five seconds of asking, however slow the machine.
if head -n 1 silent.lines | grep -q "asking the query server 127.0.0.1:9 for the trackers" &&
  tail -n 1 silent.lines | grep -q "query server 127.0.0.1:9 does not answer" &&
  [ "$(grep -c "asking the query server" silent.all)" -ge 20 ]; then
  pass "a silent query server: \"$(head -n 1 silent.lines)\" for 10 s, then \"$(tail -n 1 silent.lines)\""
else
  flunk "a silent query server: $(uniq -c silent.lines | sed 's/  */ /g' | tr '\n' '|')"
fi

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
# vexo-peer: a seed told to stop while it reads a large film into its cache (a sparse 3 GiB file:
# nothing on disk) ends within a second with status 4, prints no link and leaves no part of the
# copy in the cache.
truncate -s 3G big.bin
rm -rf bigpeer
"$PEER" --config bigpeer/config --cache bigpeer/cache "${NOWHERE[@]}" --uid 7007 seed big.bin \
  > big.out 2> big.err < /dev/null &
BIG=$!
sleep 2
t0=$(date +%s%N)
kill -TERM "$BIG" 2> /dev/null
while kill -0 "$BIG" 2> /dev/null && [ $((($(date +%s%N) - t0) / 1000000)) -lt 20000 ]; do sleep 0.02; done
ms=$((($(date +%s%N) - t0) / 1000000))
kill -KILL "$BIG" 2> /dev/null
wait "$BIG"
rc=$?
left=$(find bigpeer/cache -type f ! -name .vexo.lock 2> /dev/null | tr '\n' ' ')
if [ "$ms" -le 1000 ] && [ "$rc" = 4 ] && [ ! -s big.out ] && [ -z "$left" ]; then
  pass "seed of a 3 GiB film stopped during its copy: status 4 after $ms ms, no link, nothing in the cache"
else
  flunk "seed of a 3 GiB film stopped during its copy: status $rc after $ms ms; link: $(cat big.out); left: $left" big.err
fi
rm -rf bigpeer big.bin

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
check 2 "unknown option --frobnicate" -- "$REMUX" in.mkv out.mp4 --frobnicate
check 2 "unknown option -x" -- "$REMUX" in.mkv -x out.mp4
check 2 "-ss wants a time in seconds or [HH:]MM:SS, not 'soon'" -- "$REMUX" in.mkv out.mp4 -ss soon
check 2 "-ss needs a time, in seconds or [HH:]MM:SS" -- "$REMUX" in.mkv out.mp4 -ss
check 2 "-t needs a time, in seconds or [HH:]MM:SS" -- "$REMUX" in.mkv out.mp4 -t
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
  "2|-ss wants a time in seconds or [HH:]MM:SS, not 'soon'|\"\$REMUX\" film.mkv out.mp4 -ss soon"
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
if [ "$rc" = 0 ] && grep -q '^Usage: vexo-remux IN OUT.mp4' out.txt && [ ! -s err.txt ]; then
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

# vexo-remux: "--" ends the options; empty and very long arguments are shown quoted and short;
# --help names every exit status; a copy stopped by SIGTERM or SIGINT, or by a network input that
# stalls, is finished, says where it was cut short and ends with a status other than 0, at once
# after the signal even while a read waits, and after --timeout seconds without one.
remuxstop_failures=0
remuxstop_fail() {
  echo "$NAME: FAIL: vexo-remux: $1"
  sed 's/^/    /' err.txt | tr '\r' '\n' | tail -n 5
  remuxstop_failures=$((remuxstop_failures + 1))
}
# remuxstop_run STATUS WORDS COMMAND...: COMMAND ends with STATUS and one line on standard error,
# shorter than 300 characters, holding WORDS and not ending in a word with nothing after it.
remuxstop_run() {
  local want=$1 words=$2 rc lines problem=""
  shift 2
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$@" > out.txt 2> err.txt < /dev/null
  rc=$?
  lines=$(tr '\r' '\n' < err.txt | grep -c -v '^[[:space:]]*$')
  [ "$rc" = "$want" ] || problem="exit status $rc, not $want"
  [ "$lines" = 1 ] || problem="$problem; $lines lines on standard error"
  grep -qF -- "$words" err.txt || problem="$problem; no \"$words\""
  [ "$(wc -c < err.txt)" -lt 300 ] || problem="$problem; a line of $(wc -c < err.txt) characters"
  ! grep -qE '(not|of|file|output|option) $|  ' err.txt || problem="$problem; an empty word in the line"
  if [ -n "$problem" ]; then
    remuxstop_fail "$(printf '%.120s' "$*"): ${problem#; }"
  else
    echo "ok  ($rc) $(head -c 200 err.txt)"
  fi
}
long=$(head -c 100000 /dev/zero | tr '\0' a)
cp film.mkv ./-film.mkv
# Each row: the exit status|the words the one line must hold|the arguments, EMPTY for "".
REMUXSTOP_CASES=(
  "2|no input file given|--"
  "2|no output file given|--|film.mkv"
  "2|the output '' is not an .mp4 file|film.mkv|EMPTY"
  "1|'' was not remuxed|EMPTY|out.mp4"
  "2|-ss wants a time in seconds or [HH:]MM:SS, not ''|film.mkv|out.mp4|-ss|EMPTY"
  "2|--timeout wants whole seconds from 1 to 86400, not ''|film.mkv|out.mp4|--timeout|EMPTY"
  "2|--timeout wants whole seconds from 1 to 86400, not 0|film.mkv|out.mp4|--timeout|0"
  "2|--timeout needs a number of seconds|film.mkv|out.mp4|--timeout"
  "2|unknown option -aaaaaaaaaaaaaaaaaaaa|-$long|film.mkv|out.mp4"
  "2|characters left out)...aaaaaaaaaaaaaaaa is one more)|film.mkv|out.mp4|$long"
  "2|-ss wants a time in seconds or [HH:]MM:SS, not 'aaaaaaaaaaaaa|film.mkv|out.mp4|-ss|$long"
  "1|cannot read aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...(|$long|out.mp4"
  "1|characters left out)...aaaaaaaaaaaa.mp4: File name too long|film.mkv|$long.mp4"
)
for row in "${REMUXSTOP_CASES[@]}"; do
  IFS='|' read -r -a f <<< "$row"
  args=()
  for a in "${f[@]:2}"; do [ "$a" = EMPTY ] && args+=("") || args+=("$a"); done
  rm -f out.mp4
  remuxstop_run "${f[0]}" "${f[1]}" "$REMUX" "${args[@]}"
  [ ! -e out.mp4 ] || remuxstop_fail "$(printf '%.120s' "${args[*]}"): out.mp4 left behind"
done
# After "--" a file whose name begins with '-' is the input, not an option.
rm -f out.mp4
if ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" -- -film.mkv out.mp4 > out.txt 2> err.txt < /dev/null &&
  [ "$(cat out.txt)" = out.mp4 ] && [ -s out.mp4 ]; then
  echo "ok  (0) vexo-remux -- -film.mkv out.mp4"
else
  remuxstop_fail "-- -film.mkv out.mp4: not written"
fi
# --help names each status the program can end with, on a line of its own.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" --help > out.txt 2> err.txt < /dev/null
for st in 0 1 2 3 4 123; do
  grep -qE "^ +$st +[a-zA-Z]" out.txt || remuxstop_fail "--help does not name the exit status $st"
done
grep -q -- '--timeout SECONDS' out.txt && grep -q 'default 30' out.txt ||
  remuxstop_fail "--help does not name the read time-out"

# remuxstop_serve CUT [TRICKLE]: starts the server on film.mkv; STALL_URL is its film's URL.
remuxstop_serve() {
  rm -f stall.port
  python3 "$STALL_SERVER" film.mkv "$@" > stall.port 2> stall.log &
  STALL_PID=$!
  PIDS+=("$STALL_PID")
  local i
  for i in $(seq 100); do [ -s stall.port ] && break; sleep 0.05; done
  STALL_URL=http://127.0.0.1:$(head -n 1 stall.port)/film.mkv
}
remuxstop_unserve() {
  kill "$STALL_PID" 2> /dev/null
  wait "$STALL_PID" 2> /dev/null
}
film_size=$(stat -c %s film.mkv)
# The whole film from a server that does not stall: written, status 0.
remuxstop_serve "$film_size"
rm -f out.mp4
if ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" "$STALL_URL" out.mp4 > out.txt 2> err.txt < /dev/null &&
  [ "$(cat out.txt)" = out.mp4 ] && [ -s out.mp4 ] && [ ! -s err.txt ]; then
  echo "ok  (0) vexo-remux over HTTP"
else
  remuxstop_fail "the whole film over HTTP: not written"
fi
remuxstop_unserve
# Half the film, then the rest slowly, or nothing. Told to stop by a signal (while the read
# waits, in the second case): it ends within two seconds, with the copy finished as far as it
# came (a playable MP4), the place it was cut short said, status 3 and nothing on standard output.
for run in "TERM 1000" "INT 1000" "TERM 0" "INT 0"; do
  read -r sig trickle <<< "$run"
  remuxstop_serve $((film_size / 2)) "$trickle"
  rm -f out.mp4 out.txt err.txt
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$REMUX" "$STALL_URL" out.mp4 > out.txt 2> err.txt < /dev/null &
  pid=$!
  # The run has opened its output (the copy's temporary file beside out.mp4); a moment more for
  # what the server sent to be copied.
  for i in $(seq 600); do ls .out.mp4.*.mp4 > /dev/null 2>&1 && break; sleep 0.05; done
  sleep 1
  t0=$(date +%s%N)
  kill "-$sig" "$pid"
  while kill -0 "$pid" 2> /dev/null && [ $((($(date +%s%N) - t0) / 1000000)) -lt 10000 ]; do sleep 0.02; done
  ms=$((($(date +%s%N) - t0) / 1000000))
  kill -KILL "$pid" 2> /dev/null
  wait "$pid"
  rc=$?
  problem=""
  [ "$ms" -le 2000 ] || problem="still running $ms ms after SIG$sig"
  [ "$rc" = 3 ] || problem="$problem; exit status $rc, not 3"
  grep -qE "^vexo-remux: stopped by SIG$sig: out.mp4 is cut short at 0:00:0[0-9] of 0:00:10$" err.txt ||
    problem="$problem; no cut-short line"
  [ ! -s out.txt ] || problem="$problem; out.mp4 named on standard output as a whole copy is"
  ffprobe -v error -show_entries format=duration -of csv=p=0 out.mp4 > probe.txt 2>&1 && [ -s probe.txt ] ||
    problem="$problem; out.mp4 is not a finished MP4"
  what="a slow HTTP input"
  [ "$trickle" != 0 ] || what="a stalled HTTP input"
  if [ -n "$problem" ]; then
    remuxstop_fail "SIG$sig to a copy over $what: ${problem#; }"
  else
    echo "ok  ($rc) stopped $ms ms after SIG$sig over $what: $(cat err.txt)"
  fi
  remuxstop_unserve
done
# No signal: the read time-out ends it, with the same report in its own words and status 4.
remuxstop_serve $((film_size / 2))
rm -f out.mp4
remuxstop_run 4 "stopped part-way: it sent nothing for 2 s (the read time-out, --timeout); out.mp4 is cut short at 0:00:0" \
  timeout 60 "$REMUX" --timeout 2 "$STALL_URL" out.mp4
[ -s out.mp4 ] || remuxstop_fail "a copy cut short by the read time-out left no out.mp4"
remuxstop_unserve
# A server that sends nothing of the film: not remuxed, status 1, no out.mp4.
remuxstop_serve 0
rm -f out.mp4
remuxstop_run 1 "was not remuxed: it sent nothing for 2 s (the read time-out, --timeout)" \
  timeout 60 "$REMUX" --timeout 2 "$STALL_URL" out.mp4
[ ! -e out.mp4 ] || remuxstop_fail "a copy that never began left out.mp4 behind"
remuxstop_unserve
[ "$remuxstop_failures" = 0 ] || { echo "$NAME: $remuxstop_failures vexo-remux stop cases failed"; exit 1; }
echo "$NAME: all vexo-remux stop, time-out and argument cases passed"
