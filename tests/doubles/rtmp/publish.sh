#!/usr/bin/env bash
# Publishes a generated H.264 + AAC stream (25 fps test picture, 440 Hz tone) to an RTMP
# URL at real-time speed, as the live tests do. Loopback addresses only.
set -euo pipefail
url=${1:?usage: publish.sh rtmp://127.0.0.K:PORT/app/stream [ffmpeg output options]}
shift
case "$url" in
  rtmp://127.*) ;;
  *) echo "publish.sh: loopback addresses only" >&2; exit 2 ;;
esac
exec ffmpeg -hide_banner -loglevel error -re \
  -f lavfi -i testsrc=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -pix_fmt yuv420p \
  -c:a aac -b:a 64k "$@" -f flv "$url"
