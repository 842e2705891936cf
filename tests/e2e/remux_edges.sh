#!/usr/bin/env bash
# vexo-remux at the edges of its input and its output, with real runs of the program on a 10 s
# Matroska film made with the ffmpeg program:
#  - a local film cut short (4096 bytes, 100 000 bytes, all but its last byte) is copied as far
#    as it goes and reported as cut short with status 4, as a cut network input is; a copy whose
#    -t ends before the cut, and the whole film, are written with status 0;
#  - a disk that is full, or fills part-way through the copy, fails the run with status 1 and
#    leaves an out.mp4 that was there before as it was, with no other file beside it; a copy
#    that succeeds replaces it, keeping its mode, and through a symbolic link replaces the file
#    the link names;
#  - stop signals while the input stalls: a second signal keeps the copy the first one finished;
#    a fourth ends the program with status 123, says so, and leaves no unfinished file (unless
#    the copy was finished before the fourth came: then it is kept with status 3).
# Runs in a private network namespace (the stalling input is an HTTP server on 127.0.0.1) and
# mounts its full disk in a mount namespace of its own.
# Call: remux_edges.sh VEXO_REMUX
set -u
NAME=remux-edges
REMUX=$(realpath "$1")
source "$(dirname "$0")/e2e-common.sh"
# The stalling HTTP server of the stop cases: stall_server.py FILM CUT [TRICKLE].
STALL_SERVER=$(realpath "$(dirname "$0")/stall_server.py")
e2e_start "$0" "$@"
cd "$W" || exit 1
# LeakSanitizer's figures at the exit are the sanitizer's, not the program's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

if ! command -v ffmpeg > /dev/null 2>&1 || ! command -v ffprobe > /dev/null 2>&1 ||
   ! ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=10:s=160x120:r=10 -f lavfi -i sine=d=10 \
       -c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -shortest film.mkv < /dev/null ||
   ! ffmpeg -nostdin -v error -y -i film.mkv -t 3 -c copy old.mp4 < /dev/null; then
  echo "$NAME: skipped (the ffmpeg and ffprobe programs with libx264 are needed to make the film)"
  exit 77
fi
film_size=$(stat -c %s film.mkv)
old_sum=$(md5sum < old.mp4)

failures=0
flunk() {
  echo "$NAME: FAIL: $1"
  [ -f err.txt ] && tr '\r' '\n' < err.txt | tail -n 5 | sed 's/^/    /'
  failures=$((failures + 1))
}
# One line on standard error, holding the words.
one_line() {
  [ "$(wc -l < err.txt)" = 1 ] && grep -qF -- "$1" err.txt
}
# Whether ffprobe reads the file as a finished film.
playable() {
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" > probe.txt 2>&1 && [ -s probe.txt ]
}
# Whether a folder holds exactly the names given (no copy left beside them).
holds_only() {
  local dir=$1
  shift
  [ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ]
}

# ---- A local film cut short ------------------------------------------------------------------
# Each row: bytes kept | more arguments | status | the words of the one line (status 4) .
CUT_CASES=(
  "4096||4|cut.mkv stopped part-way: the file ends at byte 4096 of the $film_size its head states; out.mp4 is cut short at 0:00:00 of 0:00:10"
  "100000||4|cut.mkv stopped part-way: the file ends at byte 100000 of the $film_size its head states; out.mp4 is cut short at 0:00:0"
  "$((film_size - 1))||4|the file ends at byte $((film_size - 1)) of the $film_size its head states; out.mp4 is cut short at 0:00:"
  "100000|-t 2|0|"
  "100000|-ss 3 -t 2|0|"
  "$film_size||0|"
)
for row in "${CUT_CASES[@]}"; do
  IFS='|' read -r keep more want words <<< "$row"
  head -c "$keep" film.mkv > cut.mkv
  rm -f out.mp4
  # shellcheck disable=SC2086
  "$REMUX" cut.mkv out.mp4 $more > out.txt 2> err.txt < /dev/null
  rc=$?
  what="a film cut at $keep of $film_size bytes${more:+, $more}"
  problem=""
  [ "$rc" = "$want" ] || problem="exit status $rc, not $want"
  if [ "$want" = 4 ]; then
    one_line "$words" || problem="$problem; not the one cut-short line"
    [ ! -s out.txt ] || problem="$problem; out.mp4 named on standard output as a whole copy is"
  else
    [ "$(cat out.txt)" = out.mp4 ] || problem="$problem; out.mp4 not named on standard output"
  fi
  playable out.mp4 || problem="$problem; out.mp4 is not a finished MP4"
  holds_only . film.mkv old.mp4 cut.mkv out.mp4 out.txt err.txt probe.txt || problem="$problem; another file left: $(ls -A)"
  if [ -n "$problem" ]; then flunk "$what: ${problem#; }"; else echo "ok  ($rc) $what: $(head -c 200 err.txt)"; fi
done
rm -f cut.mkv

# ---- The output's disk is full, or fills part-way ------------------------------------------------
# A tmpfs of 1 MiB holding the old out.mp4 and a file filling the rest, less ROOM bytes.
disk_run() {  # disk_run ROOM: the run's status in rc.txt, the disk's names in list.txt, out.mp4's sum in sum.txt
  rm -f rc.txt list.txt sum.txt
  unshare --mount -- bash -c '
    mkdir -p disk && mount -t tmpfs -o size=1m tmpfs disk || exit 99
    cp old.mp4 disk/out.mp4
    dd if=/dev/zero of=disk/fill bs=4096 2> /dev/null
    [ "$2" = 0 ] || truncate -s "-$2" disk/fill
    "$1" film.mkv disk/out.mp4 > out.txt 2> err.txt < /dev/null
    echo $? > rc.txt
    ls -A disk > list.txt
    md5sum < disk/out.mp4 > sum.txt
    umount disk' _ "$REMUX" "$1"
}
for room in 0 65536; do
  disk_run "$room"
  if [ ! -s rc.txt ]; then
    echo "$NAME: skipped (no private mount namespace or tmpfs for the full disk)"
    exit 77
  fi
  rc=$(cat rc.txt)
  what="a disk full with $room bytes free"
  problem=""
  [ "$rc" = 1 ] || problem="exit status $rc, not 1"
  one_line "vexo-remux: film.mkv was not remuxed: " || problem="$problem; not the one line that says so"
  [ "$(cat sum.txt 2> /dev/null)" = "$old_sum" ] || problem="$problem; the out.mp4 that was there before is gone or changed"
  [ "$(sort list.txt | tr '\n' ' ')" = "fill out.mp4 " ] || problem="$problem; the disk holds $(tr '\n' ' ' < list.txt)"
  if [ -n "$problem" ]; then flunk "$what: ${problem#; }"; else echo "ok  ($rc) $what: $(cat err.txt)"; fi
done
rmdir disk 2> /dev/null

# A copy that succeeds replaces the old file in place: its mode kept; through a link, the file
# the link names.
mkdir -p outdir
cp old.mp4 outdir/kept.mp4
chmod 640 outdir/kept.mp4
ln -s kept.mp4 outdir/link.mp4
for name in kept.mp4 link.mp4; do
  "$REMUX" film.mkv "outdir/$name" > out.txt 2> err.txt < /dev/null
  rc=$?
  problem=""
  [ "$rc" = 0 ] || problem="exit status $rc, not 0"
  [ "$(md5sum < outdir/kept.mp4)" != "$old_sum" ] && playable outdir/kept.mp4 || problem="$problem; kept.mp4 not replaced by the copy"
  [ "$(stat -c %a outdir/kept.mp4)" = 640 ] || problem="$problem; kept.mp4's mode is $(stat -c %a outdir/kept.mp4), not 640"
  [ -L outdir/link.mp4 ] || problem="$problem; link.mp4 is no longer a link"
  holds_only outdir kept.mp4 link.mp4 || problem="$problem; the folder holds $(ls -A outdir | tr '\n' ' ')"
  if [ -n "$problem" ]; then flunk "a copy written over $name: ${problem#; }"; else echo "ok  ($rc) a copy written over $name"; fi
  cp old.mp4 outdir/kept.mp4
done

# ---- Stop signals while the input stalls ---------------------------------------------------------
# signals.py PID SIGNAL...: sends each signal once the process has taken the one before it (it
# is no longer pending) or has ended, as fast as the process takes them.
cat > signals.py << 'PYEOF'
import os, signal, sys
pid = int(sys.argv[1])
def pending(number):
    try:
        lines = open('/proc/%d/status' % pid).read().splitlines()
    except OSError:
        return False
    fields = dict(line.split(':', 1) for line in lines if ':' in line)
    if fields.get('State', '').split()[:1] in (['Z'], ['X']):
        return False
    return (int(fields.get('ShdPnd', '0').strip(), 16) >> (number - 1)) & 1 == 1
for name in sys.argv[2:]:
    number = getattr(signal, 'SIG' + name)
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        break
    while pending(number):
        pass
PYEOF
# stall_run SIGNALS...: a copy of a stalling input (half the film sent) into out.mp4, an old
# out.mp4 there before; once the copy has begun writing, each signal is sent after the one
# before it was taken. The run's status in rc.
stall_run() {
  rm -f stall.port sent.txt out.txt err.txt .out.mp4.*
  cp old.mp4 out.mp4
  python3 "$STALL_SERVER" film.mkv $((film_size / 2)) > stall.port 2> stall.log &
  local server=$! i
  PIDS+=("$server")
  for i in $(seq 200); do [ -s stall.port ] && break; sleep 0.05; done
  local port
  port=$(head -n 1 stall.port)
  "$REMUX" "http://127.0.0.1:$port/film.mkv" out.mp4 > out.txt 2> err.txt < /dev/null &
  local pid=$!
  # The server has sent its half and the copy has begun: its file is there (a program that
  # wrote out.mp4 itself has rewritten it).
  for i in $(seq 400); do
    [ -s sent.txt ] && { ls .out.mp4.*.mp4 > /dev/null 2>&1 || [ "$(md5sum < out.mp4)" != "$old_sum" ]; } && break
    sleep 0.05
  done
  # ... and has read all it was sent: the connection's queues are empty at both ends, so the copy
  # waits on a read the server will not answer.
  for i in $(seq 400); do
    ss -tnH state established "( sport = :$port or dport = :$port )" > queues.txt
    [ "$(wc -l < queues.txt)" -ge 2 ] && [ "$(awk '$1 != 0 || $2 != 0' queues.txt | wc -l)" = 0 ] && break
    sleep 0.05
  done
  python3 signals.py "$pid" "$@"
  wait "$pid"
  rc=$?
  kill "$server" 2> /dev/null
  wait "$server" 2> /dev/null
}
for sigs in "TERM TERM" "INT INT" "TERM INT"; do
  # shellcheck disable=SC2086
  stall_run $sigs
  first=${sigs%% *}
  problem=""
  [ "$rc" = 3 ] || problem="exit status $rc, not 3"
  one_line "vexo-remux: stopped by SIG$first: out.mp4 is cut short at 0:00:0" || problem="$problem; not the one cut-short line"
  playable out.mp4 && [ "$(md5sum < out.mp4)" != "$old_sum" ] || problem="$problem; out.mp4 is not the finished copy"
  ls .out.mp4.* > /dev/null 2>&1 && problem="$problem; an unfinished copy left beside out.mp4"
  if [ -n "$problem" ]; then flunk "SIG${sigs// /, SIG} to a stalled copy: ${problem#; }"
  else echo "ok  ($rc) SIG${sigs// /, SIG} to a stalled copy: $(cat err.txt)"; fi
done
stall_run TERM TERM TERM TERM
problem=""
if [ "$rc" = 123 ]; then
  one_line "vexo-remux: stopped by a fourth signal (SIGTERM) before out.mp4 was finished; out.mp4 is left as it was" ||
    problem="not the one line that says so"
  [ "$(md5sum < out.mp4)" = "$old_sum" ] || problem="$problem; the out.mp4 that was there before is gone or changed"
elif [ "$rc" = 3 ]; then
  # The copy was finished before the fourth signal came.
  one_line "vexo-remux: stopped by SIGTERM: out.mp4 is cut short at 0:00:0" || problem="not the one cut-short line"
  playable out.mp4 || problem="$problem; out.mp4 is not a finished MP4"
else
  problem="exit status $rc, not 123 (or 3)"
fi
ls .out.mp4.* > /dev/null 2>&1 && problem="$problem; an unfinished copy left beside out.mp4"
if [ -n "$problem" ]; then flunk "four SIGTERMs to a stalled copy: ${problem#; }"
else echo "ok  ($rc) four SIGTERMs to a stalled copy: $(cat err.txt)"; fi

[ "$failures" = 0 ] || { echo "$NAME: $failures cases failed"; exit 1; }
echo "$NAME: all cases passed"
