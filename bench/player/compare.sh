#!/usr/bin/env bash
# Decode-and-convert speed of the player's video path against the ffmpeg program: every picture
# of a 10-minute 720p H.264 film decoded and converted to RGB24 of its own size, as fast as it
# goes. vexo-player-decode runs the player's input, decoder (frame threads as playback opens it)
# and converter; ffmpeg runs `-an -pix_fmt rgb24 -f null -` (the same work, the sound left out as
# vexo-player-decode leaves it). Rounds are interleaved; each run's picture count is checked.
# Prints wall, CPU (user+sys) seconds and peak memory, median [min..max].
# Usage: bench/player/compare.sh BUILD_DIR [ROUNDS] [FILM]
#   BUILD_DIR: a build (release for figures) with bench/vexo-player-decode.
#   FILM: a film to use; by default a 10-minute 1280x720 25 fps film is made (60 s encoded once,
#   joined ten times by stream copy).
set -euo pipefail

BUILD=$(cd "${1:?usage: compare.sh BUILD_DIR [ROUNDS] [FILM]}" && pwd)
ROUNDS=${2:-5}
FILM=${3:-}
DECODE=$BUILD/bench/vexo-player-decode
[ -x "$DECODE" ] || { echo "compare.sh: $DECODE is missing (build vexo-player-decode)"; exit 2; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "compare.sh: ffmpeg is needed"; exit 2; }
[ -x /usr/bin/time ] || apt-get install -y -q --no-install-recommends time

WORK=$(mktemp -d /tmp/vexo-player-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ -z "$FILM" ]; then
  echo "== making the film"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100 \
    -t 60 -c:v libx264 -preset veryfast -b:v 2500k -g 50 -c:a aac -b:a 128k "$WORK/one.mp4"
  for _ in $(seq 10); do echo "file '$WORK/one.mp4'"; done > "$WORK/list.txt"
  ffmpeg -v error -y -f concat -safe 0 -i "$WORK/list.txt" -c copy "$WORK/film.mp4"
  FILM=$WORK/film.mp4
fi
FRAMES=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$FILM")
echo "== $FILM: $FRAMES pictures"

# run NAME CMD...: one timed run; appends "wall cpu rss_kib" to $WORK/NAME.
run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" > "$WORK/out" 2> "$WORK/err"
  local count
  if [ "$name" = vexo ]; then
    count=$(sed -n 's/^pictures=\([0-9]*\).*/\1/p' "$WORK/out")
  else
    count=$(tr '\r' '\n' < "$WORK/err" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
  fi
  if [ "$count" != "$FRAMES" ]; then
    echo "compare.sh: $name gave ${count:-no} pictures of $FRAMES"
    cat "$WORK/err" >&2
    exit 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$WORK/time" >> "$WORK/$name"
}

for r in $(seq "$ROUNDS"); do
  run vexo "$DECODE" "$FILM"
  run ffmpeg ffmpeg -nostdin -hide_banner -i "$FILM" -an -pix_fmt rgb24 -f null -
  echo "round $r done"
done

# stat FILE COLUMN: median [min..max] of that column.
stat() {
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s [%s..%s]", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
printf '%-8s %-24s %-24s %s\n' tool "wall s" "cpu s" "peak KiB"
for name in vexo ffmpeg; do
  printf '%-8s %-24s %-24s %s\n' "$name" "$(stat "$WORK/$name" 1)" "$(stat "$WORK/$name" 2)" "$(stat "$WORK/$name" 3)"
done
