#!/usr/bin/env bash
# The demo: on loopback in a private network namespace, the tracker and query doubles,
# one seeding vexo-peer with a generated sample film and one fetching vexo-peer that downloads it
# with its progress line (the fetched film is compared with the original); then the vexo client
# on its built-in defaults with the doubles' addresses, driven through a user's journey (the hot
# tab, a film's details and playing, a download, search, a category page, my videos, settings),
# a line and a screenshot for each step (build/journey), under Xvfb when present (headless with
# VEXO_DEMO_OFFSCREEN=1). Nothing is left running. Uses the programs built in build/release
# (scripts/run.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${VEXO_BUILD_DIR:-$ROOT/build/release}
PEER=$BUILD/apps/vexo-peer/vexo-peer
TRACKER=$BUILD/tests/doubles/tracker/vexo-tracker-double
QUERY=$BUILD/tests/doubles/query/vexo-query-double
FEED=$BUILD/tests/doubles/feed/vexo-feed-double
CLIENT=$BUILD/apps/vexo/vexo
SHOTS=${VEXO_DEMO_SHOTS:-$ROOT/build/journey}

for p in "$PEER" "$TRACKER" "$QUERY" "$FEED" "$CLIENT"; do
  if [ ! -x "$p" ]; then
    echo "demo: $p is missing; build first (bash scripts/run.sh)"
    exit 1
  fi
done

if [ -z "${VEXO_DEMO_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env VEXO_DEMO_NS=1 bash "$0" "$@"
  else
    exec unshare --net --map-root-user -- env VEXO_DEMO_NS=1 bash "$0" "$@"
  fi
fi
ip link set lo up

W=$(mktemp -d /tmp/vexo-demo.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$W"
}
trap cleanup EXIT
cd "$W" || exit 1

echo "== making a sample film"
if command -v ffmpeg >/dev/null 2>&1 &&
   ffmpeg -loglevel error -f lavfi -i testsrc=duration=20:size=1280x720:rate=25 \
     -f lavfi -i sine=frequency=440:duration=20 -c:v mpeg4 -q:v 2 -c:a aac -shortest sample.mp4; then
  :
else
  echo "   (ffmpeg unavailable: a file of random bytes stands in)"
  head -c 4194305 /dev/urandom > sample.mp4
fi
echo "   sample.mp4: $(stat -c %s sample.mp4) bytes"

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
"$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 > query.log 2>&1 &
PIDS+=($!)

echo "== seeding with vexo-peer on 127.0.0.2:7001"
"$PEER" "${COMMON[@]}" --config seed/config --cache seed/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
  seed sample.mp4 > seed.out 2> seed.log &
PIDS+=($!)
for _ in $(seq 300); do [ -s seed.out ] && break; sleep 0.1; done
LINK=$(head -n 1 seed.out)
if [ -z "$LINK" ]; then
  echo "demo: the seed printed no link"; cat seed.log; exit 1
fi
echo "   link: $LINK"

HASH=$(echo "$LINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
HEX=$(python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$HASH")
"$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 \
  --seed "$HEX,$("$PEER" --uid 4001 peerid),127.0.0.2,7001" > tracker.log 2>&1 &
PIDS+=($!)
sleep 0.3

echo "== fetching with vexo-peer on 127.0.0.3"
# The progress line shows on the terminal and is kept (get.err) for the check below.
"$PEER" "${COMMON[@]}" --config get/config --cache get/cache --uid 5001 --bind 127.0.0.3 --timeout 120 \
  get "$LINK" 2>&1 > get.out | tee get.err >&2
rc=${PIPESTATUS[0]}
if [ $rc -ne 0 ]; then
  echo "demo: the fetch failed (status $rc)"; exit 1
fi
# The line blames nothing that worked: the query server the demo started is never named silent,
# one peer is "1 peer", and no "0 peers" stands beside the film's completion.
if tr '\r' '\n' < get.err | grep -qE 'does not answer|(^|[^0-9])1 peers|^100\.00 %.* 0 peers'; then
  echo "demo: the fetch's progress line named a fault that was none:"
  tr '\r' '\n' < get.err | grep '%' | sed 's/  */ /g'
  exit 1
fi
GOT=$(head -n 1 get.out)
if cmp sample.mp4 "$GOT"; then
  echo "== verified: the fetched film is byte-identical to the sample ($(stat -c %s "$GOT") bytes)"
else
  echo "demo: the fetched film differs from the sample"; exit 1
fi

# The client: a user's journey through its screens (tests/e2e/client_journey.sh) in a network
# namespace of its own, with the doubles of every service, a seeding vexo-peer and one scripted
# run of vexo (under Xvfb when present, else headless), a screenshot of each step in build/journey.
for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
PIDS=()
JOURNEY_ARGS=(--shots "$SHOTS")
if [ -z "${VEXO_DEMO_OFFSCREEN:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  echo "== the vexo client, a user's journey (in a window under Xvfb)"
  JOURNEY_ARGS+=(--window)
else
  echo "== the vexo client, a user's journey (headless: --offscreen)"
fi
rm -rf "$SHOTS"
if ! bash "$ROOT/tests/e2e/client_journey.sh" "$CLIENT" "$PEER" "$TRACKER" "$QUERY" "$FEED" "${JOURNEY_ARGS[@]}" |
    sed -e 's/^client_journey: /   /'; then
  echo "demo: the journey did not finish; run tests/e2e/client_journey.sh with KEEP=1 to keep its files"
  exit 1
fi
echo "== screenshots of each step: $SHOTS"
