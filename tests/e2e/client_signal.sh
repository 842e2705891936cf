#!/usr/bin/env bash
# The client told to stop by a signal ends as a quit does: an offline download under way is
# stopped by SIGTERM; the client must end promptly (STOP_LIMIT_MS) with its stop line and status 0,
# its download record paused and noted for the next launch and the film's progress kept. A fresh
# start resumes from that progress (its first figure is at least where the first run stopped;
# SIGINT then stops it the same way), and a third start finishes the film byte-identical. The
# stop line says which download was paused and at what percent; the fresh start says first where
# it resumes (the stored percent), before any figure of its own transfer.
# The seed is reached over reliable UDP through the seeded relay double at 3 MB/s, so the first
# run is stopped while the film still arrives.
# Then the same over HTTP (the range double holds the film to about 1.5 MB/s): SIGTERM and SIGINT
# each stop the HTTP download as a quit does, and a third start finishes it.
# Last, the client stopped while it plays a film (the player's loop runs inside the main loop):
# it ends as promptly, and without -v neither of its streams carries the player's progress lines.
# That film comes from the feed double's details screen, driven by a script.
# Call: client_signal.sh VEXO VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE RELAY_DOUBLE FEED_DOUBLE HTTPRANGE_DOUBLE
set -u
NAME=client_signal
VEXO=$(realpath "$1") PEER=$(realpath "$2") TRACKER=$(realpath "$3") QUERY=$(realpath "$4") RELAY=$(realpath "$5")
FEED=$(realpath "$6") HTTPRANGE=$(realpath "$7")
FIXTURES=$(realpath "$(dirname "$(realpath "$0")")/../doubles/feed/fixtures")
source "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"
cd "$W" || exit 1
# LeakSanitizer's scan at the exit is the sanitizer's time, not the program's stop.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --udx)
CLIENT_ARGS=(--offscreen --set VexoQueryServer=127.0.0.1:1865 --set VexoRegServer=127.0.0.1:1865
  --set VexoStunServer=127.0.0.1 --set VexoStatServer=127.0.0.1 --set VexoReachability=wifi
  --set VexoCatalogueHost=127.0.0.1:9 --set VexoImageHost=127.0.0.1:9 --set VexoReachabilityHost=127.0.0.1:9)
export VEXO_HOME=$W/home
head -c $((12 * 1048576 + 1)) /dev/urandom > film.mp4
e2e_query
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed film.mp4 > s.out 2> seeder.log < /dev/null &
PIDS+=($!)
for _ in $(seq 600); do [ -s s.out ] && break; sleep 0.1; done
LINK=$(head -n 1 s.out)
[ -n "$LINK" ] || fail "the seed printed no link"
HASH=$(echo "$LINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
"$RELAY" --listen 127.0.0.30:7001 --target 127.0.0.2:7001 --seed 1 --bandwidth 3000000 > relay.log 2>&1 &
PIDS+=($!)
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 \
  --seed "$(e2e_hex "$LINK"),$("$PEER" --udx --uid 4001 peerid),127.0.0.30,7001" > tracker.log 2>&1 &
TRACKER_PID=$!
PIDS+=($TRACKER_PID)
sleep 0.3

# record FIELD: the download record's FIELD (the store the scheduler writes).
record() {
  python3 -c 'import plistlib,sys
d = plistlib.load(open(sys.argv[1], "rb"))
print(d.get("1", {}).get(sys.argv[2], ""))' "$VEXO_HOME/Documents/VideoDownloadData.plist" "$1"
}
# client_run LOG ARGS...: the client in the background, its standard output in LOG.out and its
# standard error in LOG.log; CLIENT is its process.
client_run() {
  local log=$1
  shift
  "$VEXO" "${CLIENT_ARGS[@]}" "$@" > "$log.out" 2> "$log.log" < /dev/null &
  CLIENT=$!
  PIDS+=($CLIENT)
}
# wait_percent LOW SECONDS: the download record's percent (the scheduler writes it once a
# second), once it is at least LOW; fails after SECONDS, or when the client ended first.
wait_percent() {
  local p end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    p=$(record detailsVideoCompletePercent 2> /dev/null)
    p=${p%%.*}
    [ -n "$p" ] && [ "$p" -ge "$1" ] && { echo "$p"; return 0; }
    kill -0 "$CLIENT" 2> /dev/null || break
    sleep 0.2
  done
  return 1
}
# signal_client SIGNAL: sends SIGNAL and waits for the client's end, 5 s at most; MS is how long
# it took and RC its status. The wait takes no turns of its own (no program started per look,
# which on a loaded machine would add its own delays to the figure).
signal_client() {
  local t0 t1 timer ended
  sleep 5 &
  timer=$!
  t0=$EPOCHREALTIME
  kill "-$1" "$CLIENT"
  wait -n -p ended "$CLIENT" "$timer" 2> /dev/null
  RC=$?
  t1=$EPOCHREALTIME
  if [ "${ended:-}" != "$CLIENT" ]; then
    kill -KILL "$CLIENT" 2> /dev/null
    wait "$CLIENT" 2> /dev/null
    RC=137
  fi
  kill "$timer" 2> /dev/null
  wait "$timer" 2> /dev/null
  MS=$(((${t1/./} - ${t0/./}) / 1000))
}
# How long the client may take to end after the signal. A release build ends within a second; this
# sanitized build took 110 to 510 ms on a machine loaded twofold, and 1.3 s once among the busy
# tests of a machine loaded threefold. A client that does not handle the signal is still running
# at the 5 s mark, or ends with the signal's status and no stop line.
STOP_LIMIT_MS=2000
# stop_client SIGNAL LOG: sends SIGNAL, then the client must end within STOP_LIMIT_MS, with
# status 0 and its stop line, which names the download it paused and the percent it stored.
stop_client() {
  signal_client "$1"
  [ "$MS" -le "$STOP_LIMIT_MS" ] || fail "the client was still running $MS ms after SIG$1"
  [ "$RC" = 0 ] || fail "the client ended with status $RC after SIG$1, not 0"
  STORED=$(record detailsVideoCompletePercent)
  STORED=${STORED%%.*}
  local want="vexo: stopped; download 1 paused at $STORED%, its progress kept for the next start"
  grep -qxF "$want" "$2.out" ||
    fail "after SIG$1 the client's stop line is '$(grep '^vexo: stopped' "$2.out")', not '$want'"
  echo "$NAME: SIG$1: the client stopped in $MS ms, status 0: $want"
}

# 1. The download under way, then SIGTERM once it holds half the film.
client_run c1 --download "$LINK"
was=$(wait_percent 50 120) || fail "the first run's download did not reach 50 %"
stop_client TERM c1
stored=$STORED
flags="$(record detailsVideoIsAction)/$(record detailsVideoIsDownLoad)"
[ "$flags" = 0/0 ] || fail "the download record is not paused after the stop (running flags $flags)"
[ -f "$VEXO_HOME/Documents/videoDownloadNow.plist" ] || fail "the stopped download was not noted for the next launch"
[ -f "$VEXO_HOME/Library/Caches/$HASH.mp4.zrrec" ] || fail "the film's progress was not kept"
echo "$NAME: the first run held $was % at the stop; the record is paused and noted"

# 2. A fresh start: its first figure is where the first run stopped, not a new beginning.
client_run c2 --download "$LINK"
# The record the first run left (paused, at its percent) is replaced before the queue is said.
for _ in $(seq 300); do grep -q "^vexo: 1 offline download(s) queued" c2.out 2> /dev/null && break; sleep 0.2; done
now=$(wait_percent 1 60) || fail "the second run's download did not begin"
[ "$now" -ge "$was" ] || fail "the second run began at $now %, below the $was % the first run stored"
stop_client INT c2
# What the client said: its first figure is the stored progress, as the stop line gave it.
said=$(grep -m 1 '^vexo: download 1: ' c2.out)
[ "$said" = "vexo: download 1: resumes at $stored% of 12582913 bytes" ] ||
  fail "the second run's first figure is '$said', not where the first run stopped ($stored %)"
echo "$NAME: the second run began at $now %"

# 3. A third start finishes the film.
client_run c3 --download "$LINK"
wait "$CLIENT"
rc=$?
[ "$rc" = 0 ] || fail "the third run ended with status $rc"
grep -q "^vexo: every offline download finished" c3.out || fail "the third run did not finish the download"
cmp -s film.mp4 "$VEXO_HOME/Library/Caches/$HASH.mp4" || fail "the downloaded film differs from the seeded one"

# 3b. Over HTTP: the downloader runs on a thread of the client's, and the signals are the
# client's to take (the download ends as the quit pauses it, not as a failed transfer).
"$HTTPRANGE" --ip 127.0.0.6 --port 8001 --file film.mp4=/film.mp4 --throttle 375000 > httprange.out 2> httprange.log &
PIDS+=($!)
for _ in $(seq 100); do grep -q listening httprange.out 2> /dev/null && break; sleep 0.1; done
grep -q listening httprange.out || fail "the HTTP range double did not start"
URL=http://127.0.0.6:8001/film.mp4
export VEXO_HOME=$W/http
client_run h1 --download "$URL"
hwas=$(wait_percent 10 120) || fail "the first HTTP run's download did not reach 10 %"
stop_client TERM h1
hstored=$STORED
grep -q "failed" h1.log && fail "the HTTP download stopped by SIGTERM was said to fail: $(grep failed h1.log)"
flags="$(record detailsVideoIsAction)/$(record detailsVideoIsDownLoad)"
[ "$flags" = 0/0 ] || fail "the HTTP download record is not paused after the stop (running flags $flags)"
[ -f "$VEXO_HOME/Documents/videoDownloadNow.plist" ] || fail "the stopped HTTP download was not noted for the next launch"
client_run h2 --download "$URL"
for _ in $(seq 300); do grep -q "^vexo: 1 offline download(s) queued" h2.out 2> /dev/null && break; sleep 0.2; done
said=$(grep -m 1 '^vexo: download 1: ' h2.out)
[ "$said" = "vexo: download 1: resumes at $hstored% of 12582913 bytes" ] ||
  fail "the second HTTP run's first figure is '$said', not where the first run stopped ($hstored %)"
wait_percent "$((hstored + 1))" 120 > /dev/null || fail "the second HTTP run's download did not go on"
stop_client INT h2
grep -q "failed" h2.log && fail "the HTTP download stopped by SIGINT was said to fail: $(grep failed h2.log)"
client_run h3 --download "$URL"
wait "$CLIENT"
rc=$?
[ "$rc" = 0 ] || fail "the third HTTP run ended with status $rc"
grep -q "^vexo: every offline download finished" h3.out || fail "the third HTTP run did not finish the download"
cmp -s film.mp4 "$VEXO_HOME/Library/Caches/film.mp4" || fail "the film downloaded over HTTP differs from the served one"
echo "$NAME: over HTTP: SIGTERM at $hwas %, SIGINT after the resume at $hstored %, then finished"

# 4. Stopped while a film plays: the feed double's film 100001 is a seeded film the player decodes.
command -v ffmpeg > /dev/null 2>&1 || { echo "$NAME: ffmpeg is missing; the stop in playback skipped"; exit 77; }
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=60:size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:duration=60 -c:v mpeg4 -q:v 4 -c:a mp2 -ar 44100 -shortest play.avi ||
  fail "ffmpeg could not make the film"
"$PEER" "${COMMON[@]}" --config s3/config --cache s3/cache --uid 4003 --bind 127.0.0.4 --port 7004 \
  seed play.avi > s3.out 2> seeder3.log < /dev/null &
PIDS+=($!)
for _ in $(seq 600); do [ -s s3.out ] && break; sleep 0.1; done
PLAY=$(head -n 1 s3.out)
[ -n "$PLAY" ] || fail "the film to play was not seeded"
# The tracker double lists the seeds it is given at its start: it starts again with this one.
kill "$TRACKER_PID"
wait "$TRACKER_PID" 2> /dev/null
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 \
  --seed "$(e2e_hex "$PLAY"),$("$PEER" --udx --uid 4003 peerid),127.0.0.4,7004" > tracker2.log 2>&1 &
PIDS+=($!)
"$FEED" --fixtures "$FIXTURES" --bind 127.0.0.1 --port 8090 --log feed.log --link "film=$PLAY" > feed.out 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q listening feed.out 2> /dev/null && break; sleep 0.1; done
grep -q listening feed.out || fail "the feed double did not start"
printf '%s\n' "advance 5" "wait hot.banner.image1 20" "tap hot.banner.image1" "advance 1" "wait details.play 20" \
  "tap details.play" "wait-playing 100001 0 2 90" "frame playing" "wait-text 这段文字从不出现 300" > play.vx
H=127.0.0.1:8090
export VEXO_HOME=$W/player
CLIENT_ARGS=(--offscreen --set VexoCatalogueHost=$H --set VexoSearchHost=$H --set VexoImageHost=$H
  --set VexoUserHost=$H --set VexoRecommendHost=$H --set VexoReachabilityHost=$H --set VexoCookieDomain=127.0.0.1
  --set VexoQueryServer=127.0.0.1:1865 --set VexoRegServer=127.0.0.1:1865 --set VexoStunServer=127.0.0.1
  --set VexoStatServer=127.0.0.1 --set VexoReachability=wifi)
client_run c4 --script play.vx
end=$((SECONDS + 180))
until grep -q "^vexo: frame playing" c4.out 2> /dev/null; do
  kill -0 "$CLIENT" 2> /dev/null && [ "$SECONDS" -lt "$end" ] || fail "the film did not play"
  sleep 0.2
done
signal_client TERM
[ "$MS" -le "$STOP_LIMIT_MS" ] || fail "the client that played a film was still running $MS ms after SIGTERM"
grep -qx "vexo: stopped" c4.out || fail "the client that played a film did not say it stopped"
# Without -v the player's progress lines are none of the user's business, on either stream.
stray=$(cat c4.out c4.log | grep -E "InitWithMovePath2|OutHashID|start player|加载中|缓冲|FF_FIRST_SEEK|OnTranslate|^Input #" |
  sort -u | tr '\n' '|')
[ -z "$stray" ] || fail "the client that played a film printed the system's diagnostics: $stray"
echo "$NAME: SIGTERM in playback: the client stopped in $MS ms"
echo "$NAME: PASS (stopped at $was %, resumed at $now %, the film byte-identical; over HTTP too; stopped in playback)"
