#!/usr/bin/env bash
# End-to-end live channel: nginx's RTMP module as the source (fed by ffmpeg), the tracker and
# query doubles, and two vexo-peer processes: a source engine that pulls the stream and shares
# it as a live channel, and a joining engine that fetches the channel from it and serves it to
# a local player through its built-in RTMP server. A player (ffmpeg) must decode 10 s of the
# stream from the joining engine; then the source switches to a new source URL, which starts a
# new stream generation: the joining engine must follow it and a player must play again. Both
# engines must end cleanly on SIGTERM (exit 0, no sanitizer report).
# Usage: live.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE RTMP_DOUBLES_DIR [--udx]
#   --udx  the peer link is a reliable-UDP stream (else TCP)
# Runs only inside a private network namespace (as ctest does under scripts/test.sh); when
# started elsewhere as root it makes one itself, otherwise it is skipped (exit 77). Skipped too
# when nginx's RTMP module or ffmpeg is missing.
set -u
ARGS=("$@")
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3") RTMPDIR=$(realpath "$4")
shift 4
UDX=0
for a in "$@"; do
  case $a in
    --udx) UDX=1 ;;
  esac
done

NAME=live
. "$(dirname "$(realpath "$0")")/e2e-common.sh"

NGINX=/usr/sbin/nginx
MODULE=/usr/lib/nginx/modules/ngx_rtmp_module.so
for p in "$NGINX" "$(command -v ffmpeg)"; do
  if [ -z "$p" ] || [ ! -x "$p" ]; then echo "live: nginx or ffmpeg is missing; skipped"; exit 77; fi
done
[ -r "$MODULE" ] || { echo "live: nginx's RTMP module is missing; skipped"; exit 77; }

e2e_start "$0" "${ARGS[@]}"
cd "$W" || exit 1

# Sanitizer reports go to files of their own; a clean run leaves none.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$W/asan"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:log_path=$W/tsan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$W/ubsan"

SRCIP=127.0.0.5 SRCPORT=19355
sed -e "s#@MODULE@#$MODULE#" -e "s#@DIR@#$W#" -e "s#@ADDR@#$SRCIP#" -e "s#@PORT@#$SRCPORT#" \
  "$RTMPDIR/nginx-rtmp.conf.in" > nginx.conf
"$NGINX" -p "$W" -e "$W/error.log" -c "$W/nginx.conf" > nginx.log 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -f nginx.pid ] && break; sleep 0.1; done
[ -f nginx.pid ] || fail "nginx did not start"

# Two streams: the channel starts on the first and switches to the second.
URL1=rtmp://$SRCIP:$SRCPORT/live/one URL2=rtmp://$SRCIP:$SRCPORT/live/two
for u in "$URL1" "$URL2"; do
  bash "$RTMPDIR/publish.sh" "$u" > "publish-${u##*/}.log" 2>&1 &
  PIDS+=($!)
done

"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 \
  > query.log 2>&1 &
PIDS+=($!)
# Announcers are listed with NAT type 1 (a public address): the joining engine links to the
# source directly.
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --announcer-nat 1 --trace > tracker.log 2>&1 &
PIDS+=($!)
sleep 0.3

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
[ $UDX = 1 ] && COMMON+=(--udx)

# The source engine reads new source URLs from a pipe the script holds open.
mkfifo control
"$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4101 --bind 127.0.0.2 --port 7101 \
  live-source "$URL1" < control > source.out 2> source.log &
SOURCE=$!
PIDS+=($SOURCE)
exec 3> control
for _ in $(seq 300); do grep -q '^channel ' source.out && break; sleep 0.1; done
HASH=$(sed -n 's/^channel \([A-Z2-7]*\)$/\1/p' source.out)
[ -n "$HASH" ] || fail "the source engine printed no channel"

# The source pulls the stream: a generation id other than 0 and bytes coming in.
for _ in $(seq 200); do
  tail -n 1 source.log | grep -q 'generation [1-9]' && tail -n 1 source.log | grep -q ' in [1-9]' && break
  sleep 0.1
done
tail -n 1 source.log | grep -q 'generation [1-9]' || fail "the source channel did not connect to its source"

# The joining engine is a client node (no bind address: its channel is a client channel, as in
# the application). The source runs in server mode, so its peer id marks it a resource server:
# the joining engine connects to it at once instead of holding it back for its first 10 s.
mkdir -p j/config
printf '[zorel]\nconnect_res_at_once=1\n' > j/config/custom.ini
"$PEER" "${COMMON[@]}" --config j/config --cache j/cache --uid 4102 --port 7102 \
  live-join "$HASH" > join.out 2> join.log < /dev/null &
JOIN=$!
PIDS+=($JOIN)
for _ in $(seq 300); do grep -q '^play ' join.out && break; sleep 0.1; done
PLAY=$(sed -n 's/^play \(rtmp:.*\)$/\1/p' join.out)
[ -n "$PLAY" ] || fail "the joining engine printed no play URL"

# The joining engine links to the source (over the expected transport) and follows its
# generation.
source_gen() { tail -n 1 source.log | sed -n 's/.*generation \([0-9]*\)$/\1/p'; }
join_gen() { tail -n 1 join.log | sed -n 's/.*generation \([0-9]*\)$/\1/p'; }
LINK='tcp [1-9]'
[ $UDX = 1 ] && LINK='udx [1-9]'
for _ in $(seq 300); do
  g=$(join_gen)
  [ -n "$g" ] && [ "$g" != 0 ] && [ "$g" = "$(source_gen)" ] && tail -n 1 join.log | grep -q "$LINK" && break
  sleep 0.1
done
G1=$(join_gen)
[ -n "$G1" ] && [ "$G1" != 0 ] && [ "$G1" = "$(source_gen)" ] || fail "the joining engine did not take the source's generation"
tail -n 1 join.log | grep -q "$LINK" || fail "the joining engine has no peer link of the kind '$LINK'"

# play SECONDS LOG: a player decodes SECONDS of the channel from the joining engine; true when
# the decoded video reached that time.
play() {
  timeout $(($1 + 20)) ffmpeg -hide_banner -nostdin -loglevel info -rw_timeout 15000000 -i "$PLAY" -t "$1" \
    -map 0:v -f null - > "$2" 2>&1 || return 1
  # The last progress report: frames decoded and the stream time reached (25 frames a second).
  local frames
  frames=$(tr '\r' '\n' < "$2" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -n 1)
  [ -n "$frames" ] && [ "$frames" -ge $(($1 * 25 - 25)) ]
}
play 10 player1.log || fail "the player did not decode 10 s of the channel: $(tr '\r' '\n' < player1.log | tail -n 3)"
echo "live: a player decoded 10 s of generation $G1 from the joining engine"

# A new source URL: the source reconnects with a new generation, and the joining engine follows.
echo "$URL2" >&3
for _ in $(seq 300); do
  g=$(source_gen)
  [ -n "$g" ] && [ "$g" != "$G1" ] && [ "$(join_gen)" = "$g" ] && break
  sleep 0.1
done
G2=$(source_gen)
[ -n "$G2" ] && [ "$G2" != "$G1" ] || fail "the source channel did not start a new generation"
[ "$(join_gen)" = "$G2" ] || fail "the joining engine did not follow generation $G2 (it has $(join_gen))"
play 3 player2.log || fail "the player did not play again after the generation change: $(tr '\r' '\n' < player2.log | tail -n 3)"
echo "live: generation $G1 -> $G2 followed; a player played again"

# Clean ends: SIGTERM, exit code 0, no sanitizer report.
exec 3>&-
kill -TERM "$JOIN" "$SOURCE"
wait "$JOIN"
RJ=$?
wait "$SOURCE"
RS=$?
[ $RJ = 0 ] || fail "the joining engine exited with $RJ"
[ $RS = 0 ] || fail "the source engine exited with $RS"
if ls "$W"/asan.* "$W"/tsan.* "$W"/ubsan.* > /dev/null 2>&1; then
  cat "$W"/asan.* "$W"/tsan.* "$W"/ubsan.* 2>/dev/null | head -n 60
  fail "a sanitizer reported"
fi
echo "live: both engines ended cleanly"
exit 0
