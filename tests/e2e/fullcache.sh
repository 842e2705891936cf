#!/usr/bin/env bash
# End-to-end: the fetcher's cache file system fills during a fetch, on loopback (the tracker and
# query doubles, one seeding vexo-peer with a FILM_MIB film). The fetcher's cache is a tmpfs of
# this script's own (a mount namespace), roomy enough for the film when it opens; once the film's
# file is there a filler takes the room, leaving FILL_AT percent of the film (a fraction of a
# block, such as 50.2 %, lands in the middle of a block). Checks: the fetch ends with status 6
# (a film that cannot be kept) and says so; every block whose bytes are intact in the cache file
# is named in the progress file (none is fetched again for nothing); with the filler gone, a
# second fetch completes byte-identical. Prints the blocks intact on disk, named, and intact but
# unnamed (bench/peer/hostile.sh shows them).
# With FILL=full the filler is another program that takes every free page of the file system
# (and, for three seconds, every page given back) once the film's file holds FILL_AT percent of
# the film, or FILL_AFTER seconds after the file appeared: the progress file then has no page to
# grow into. FILLS=N fills N times, one fetch each (the i-th at FILL_AT + (i-1)/N of the rest),
# before the fetch that completes. Each filled fetch prints its blocks intact but unnamed: those
# the next fetch asks for again.
# With FILL=inodes the file system keeps its pages but runs out of free files (inodes): before each
# fetch another program takes every free inode but K, for each K in INODES_LEFT (the cache folder's
# lock file, the film's file and its progress file's copy take one each). With 3 or more left the
# fetch completes (its progress files need no new inode after opening: with 4 a spare file is held
# for the copy, with 3 the progress file is written in place); with 2 it ends with status 6 and
# names the film's progress file as the file it could not write.
# Usage: fullcache.sh VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE
# Environment: FILM_MIB (64), FILL_AT (97), FILL (room, full or inodes), FILL_AFTER (seconds),
# FILLS (1), INODES_LEFT ("2 3 4"), MEASURE (0; 1: blocks lost do not fail the run, for counting them).
# Runs as root only, inside a private network namespace (see swarm.sh); exit 77 when skipped.
set -u
if [ "$(id -u)" != 0 ]; then
  echo "fullcache: mounting a file system needs root; skipped"
  exit 77
fi
[ -n "${VEXO_FULLCACHE_NS:-}" ] || exec unshare --mount -- env VEXO_FULLCACHE_NS=1 bash "$0" "$@"
PEER=$(realpath "$1") TRACKER=$(realpath "$2") QUERY=$(realpath "$3")
FILM_MIB=${FILM_MIB:-64}
FILL_AT=${FILL_AT:-97}

NAME=fullcache
. "$(dirname "$(realpath "$0")")/e2e-common.sh"
e2e_start "$0" "$@"
# The tmpfs goes with the mount namespace; unmounted first so the work folder can go.
trap 'umount "$W/f/cache" 2>/dev/null; e2e_cleanup' EXIT

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --quiet)
cd "$W" || exit 1
FILM=$((FILM_MIB * 1048576))
head -c $FILM /dev/urandom > film.bin
e2e_query
e2e_seed_film

# Room for the film and the engine's spare (102400000 bytes) when the film opens.
mkdir -p f/cache f/config
FILL=${FILL:-room}
FILL_AFTER=${FILL_AFTER:-0}
FILLS=${FILLS:-1}
INODES=
[ "$FILL" = inodes ] && INODES=,nr_inodes=64
mount -t tmpfs -o size=$((FILM + 102400000 + 16 * 1048576))$INODES tmpfs f/cache || fail "no tmpfs for the cache"
[ "$FILL" = inodes ] || INODES_LEFT=none
for left in ${INODES_LEFT:-2 3 4}; do
  [ "$left" = none ] && break
  # Every free inode but $left is taken by empty files.
  n=0
  while (: > "f/cache/inode$n") 2> /dev/null; do n=$((n + 1)); done
  [ "$(stat -f -c %d f/cache)" = 0 ] || fail "the filler left free inodes"
  for ((k = 0; k < left; k++)); do
    n=$((n - 1))
    rm "f/cache/inode$n"
  done
  st=0
  "$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 0 \
    --timeout 60 get "$LINK" > fetch.out 2> "fetch-inodes$left.log" || st=$?
  echo "fullcache: $left inodes left: the fetch ended with status $st"
  grep "cannot be kept\|failed\|fetched again" "fetch-inodes$left.log" | head -n 4
  if [ "$left" -ge 3 ]; then
    [ $st = 0 ] || fail "with $left inodes left the fetch ended with status $st, not 0"
    cmp -s film.bin "$(head -n 1 fetch.out)" || fail "with $left inodes left the copy differs"
  else
    [ $st = 6 ] || fail "with $left inodes left the fetch ended with status $st, not 6"
    grep -q "writing its progress file to the cache failed (.*/$HASH\.bin\.zrrec)" "fetch-inodes$left.log" ||
      fail "with $left inodes left the end line does not name the progress file"
  fi
  rm -f f/cache/inode* f/cache/"$HASH".bin*
done
[ "$FILL" = inodes ] && FILLS=0
for ((round = 1; round <= FILLS; round++)); do
  at=$(python3 -c "import sys;a,n,i=float(sys.argv[1]),int(sys.argv[2]),int(sys.argv[3]);print(a+(100-a)*(i-1)/n)" \
    "$FILL_AT" "$FILLS" "$round")
  rm -f watching
  # Once the film's file is there (its fetch has begun), the filler leaves room for FILL_AT
  # percent of it (room), or takes every page once the file holds that much or FILL_AFTER seconds
  # passed (full): the watcher starts first and looks every millisecond.
  python3 - "$FILM" "$at" "$FILL" "$FILL_AFTER" > filler.log 2>&1 <<'EOF' &
import glob, os, sys, time
film, fill_at, mode, after = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], float(sys.argv[4])
open("watching", "w").close()
for _ in range(60000):
    data = glob.glob("f/cache/*.bin")
    if data:
        break
    time.sleep(0.001)
else:
    sys.exit(1)
seen = time.monotonic()
fd = os.open("f/cache/filler", os.O_WRONLY | os.O_CREAT, 0o644)
if mode == "room":
    vfs = os.statvfs("f/cache")
    avail = vfs.f_bavail * vfs.f_frsize
    taken = os.stat(data[0]).st_blocks * 512
    left = int(film * fill_at / 100) - taken
    os.posix_fallocate(fd, 0, max(avail - max(left, 0), 4096))
else:
    while True:
        taken = os.stat(data[0]).st_blocks * 512
        if (after > 0 and time.monotonic() - seen >= after) or (after <= 0 and taken >= film * fill_at / 100):
            break
        if time.monotonic() - seen > 120:
            sys.exit(1)
        time.sleep(0.001)
    # Every free page, and for three seconds every page given back.
    size = 0
    end = time.monotonic() + 3
    while time.monotonic() < end:
        step = 1 << 20
        while step >= 4096:
            try:
                os.posix_fallocate(fd, size, step)
                size += step
            except OSError:
                step //= 2
        time.sleep(0.001)
os.close(fd)
print("fullcache: %d bytes of the film were in its file when the disk was filled" % taken)
EOF
  WATCHER=$!
  PIDS+=($WATCHER)
  for _ in $(seq 500); do [ -e watching ] && break; sleep 0.01; done
  st=0
  "$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 0 \
    --timeout 60 get "$LINK" > fetch.out 2> "fetch$round.log" || st=$?
  wait $WATCHER || fail "the filler could not be placed: $(cat filler.log)"
  cat filler.log
  echo "fullcache: filled ($FILL) at $at %: the fetch ended with status $st"
  grep "cannot be kept\|failed\|fetched again" "fetch$round.log" | head -n 4
  # Blocks intact on disk, and blocks the progress file names.
  read -r INTACT NAMED LOST < <(python3 - "$HASH" <<'EOF'
import hashlib, struct, sys
h = sys.argv[1]
film = open("film.bin", "rb").read()
data = open("f/cache/%s.bin" % h, "rb").read()
B = 262144
blocks = (len(film) + B - 1) // B
intact = {b for b in range(blocks) if data[b * B:(b + 1) * B] == film[b * B:(b + 1) * B]}
named = set()
try:
    rec = open("f/cache/%s.bin.zrrec" % h, "rb").read()
    at = 7
    (n,) = struct.unpack_from("<H", rec, at)
    at += 2 + n + 20 + 8 + 8
    (count,) = struct.unpack_from("<I", rec, at)
    at += 4
    for _ in range(count):
        off, length, bad = struct.unpack_from("<IIB", rec, at)
        at += 9
        for b in range(off // B, min(blocks, (off + length + B - 1) // B)):
            named.add(b)
except OSError:
    pass
print(len(intact), len(named), len(intact - named))
EOF
  )
  echo "fullcache: blocks intact in the cache file $INTACT, named in the progress file $NAMED, intact but to be fetched again $LOST"
  [ $st = 6 ] || fail "the fetch ended with status $st, not 6"
  grep -q "cannot be kept" "fetch$round.log" || fail "the fetcher did not say the film cannot be kept"
  # MEASURE=1 (a benchmark counting the blocks lost) goes on to the next fill.
  [ "$LOST" = 0 ] || [ "${MEASURE:-0}" = 1 ] || fail "$LOST blocks intact in the cache file are not named in its progress file"
  rm -f f/cache/filler
done
st=0
"$PEER" "${COMMON[@]}" --config f/config --cache f/cache --uid 5002 --bind 127.0.0.12 --port 0 \
  --timeout 60 get "$LINK" > again.out 2> again.log || st=$?
[ $st = 0 ] || fail "the second fetch ended with status $st"
cmp -s film.bin "$(head -n 1 again.out)" || fail "the second fetch's copy differs"
echo "fullcache: PASS"
