#!/usr/bin/env bash
# A user's journey through the whole client, in one run of `vexo --script` against the doubles of
# every outside server: the feed double (catalogue, details, search, posters, recommendations,
# comments), the tracker and query doubles, and a vexo-peer seeding a generated film whose link
# the film 100001's detail feed carries. The steps:
#   1. hot tab -> the film's banner poster -> details -> play to at least 4 s -> back;
#   2. download from the details screen -> the offline list shows "任务完成";
#   3. search for the film -> results -> details; a category page -> a tile's details;
#   4. my videos: the history row shows "观看至" and plays on from its position;
#   5. the banner's film again: its grade drawn as stars and kept in its history record; a film
#      of several sites changes its play source on the details screen;
#   6. the offline copy deleted, the film downloaded and played at once: it plays on, upright in
#      landscape, past the download's end, and the offline list shows "任务完成";
#   7. a series episode queued from the episode picker opened from the hot tab;
#   8. settings: auto-next off (stored "0"), the picture cache cleaned (last, so that the cache
#      is found empty at the end).
# Then the client must have exited 0 with nothing of it left running, its downloaded copy must be
# byte-identical to the seeded film, the history must hold the position, the picture cache must
# be empty. One line a step is printed, with its time and its screenshots.
#
# With --faults the same client meets a failing feed double: 404s and HTML error pages from the
# catalogue, images that are not images, a stalled search, comments and recommendations that
# fail, and the network gone midway (the reachability the client reads turns to none, and the
# double refuses every connection). The client must show its error states, keep what it has
# cached, never crash, and exit 0. A run with nothing cached meets the same double: the hot tab,
# a film's details and a search must each say that the network let them down, not stand blank.
#
# Usage: client_journey.sh VEXO VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE FEED_DOUBLE [--faults]
#          [--shots DIR] [--window]
#   --shots DIR  keep the screenshots in DIR (else they go with the work folder)
#   --window     run the client in a window under Xvfb when xvfb-run is present (else headless)
# Runs inside a private network namespace (it makes one when started as root; otherwise outside
# one it is skipped, exit 77). Skipped when ffmpeg is missing (it makes the film).
set -u
ARGS=("$@")
if [ $# -lt 5 ]; then
  echo "usage: client_journey.sh VEXO VEXO_PEER TRACKER_DOUBLE QUERY_DOUBLE FEED_DOUBLE [--faults] [--shots DIR] [--window]"
  exit 2
fi
CLIENT=$(realpath "$1") PEER=$(realpath "$2") TRACKER=$(realpath "$3") QUERY=$(realpath "$4") FEED=$(realpath "$5")
shift 5
FAULTS=0 WINDOW=0 SHOTS=
while [ $# -gt 0 ]; do
  case $1 in
    --faults) FAULTS=1 ;;
    --window) WINDOW=1 ;;
    --shots) SHOTS=$(realpath -m "$2"); shift ;;
    *) echo "client_journey: unknown option $1"; exit 2 ;;
  esac
  shift
done
FIXTURES=$(realpath "$(dirname "$(realpath "$0")")/../doubles/feed/fixtures")

NAME=client_journey
[ "$FAULTS" = 1 ] && NAME=client_journey_faults
. "$(dirname "$(realpath "$0")")/e2e-common.sh"

command -v ffmpeg >/dev/null 2>&1 || { echo "$NAME: ffmpeg is missing; skipped"; exit 77; }

e2e_start "$0" "${ARGS[@]}"
cd "$W" || exit 1
[ -n "$SHOTS" ] || SHOTS=$W/shots
mkdir -p "$SHOTS" home
# Sanitizer reports go to files of their own; a clean run leaves none.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$W/asan"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:log_path=$W/tsan"
# What SDL and fontconfig keep to the end of a process is theirs, not a leak of the client's.
printf 'leak:libSDL2\nleak:libfontconfig.so\n' > lsan.supp
export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$W/lsan.supp"

# The film: 60 s of MPEG-4 video and MP2 audio in AVI, the kind the player decodes itself.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=60:size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:duration=60 -vf noise=alls=9:allf=t -c:v mpeg4 -q:v 4 \
  -c:a mp2 -ar 44100 -shortest film.avi || fail "ffmpeg could not make the film"
cp film.avi film.bin

COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0)
e2e_query
e2e_seed_film
FEED_ARGS=(--fixtures "$FIXTURES" --bind 127.0.0.1 --port 8090 --log feed.log --link "film=$LINK")
"$FEED" "${FEED_ARGS[@]}" > feed.out 2>&1 &
FEED_PID=$!
PIDS+=($FEED_PID)
for _ in $(seq 100); do grep -q listening feed.out 2>/dev/null && break; sleep 0.1; done
grep -q listening feed.out || fail "the feed double did not start"

H=127.0.0.1:8090
CLIENT_ARGS=(--set VexoCatalogueHost=$H --set VexoSearchHost=$H --set VexoImageHost=$H
  --set VexoUserHost=$H --set VexoRecommendHost=$H --set VexoReachabilityHost=$H
  --set VexoCookieDomain=127.0.0.1 --set VexoQueryServer=127.0.0.1:1865
  --set VexoRegServer=127.0.0.1:1865 --set VexoStunServer=127.0.0.1 --set VexoStatServer=127.0.0.1
  --set VexoReachability=wifi)

run_client() {  # run_client SCRIPT [TITLE...]: the client's status; its output in client.out and
  # client.log; a line for each step as its mark ("frame step-N") comes, with the step's time.
  # The client's home is $W/home unless CLIENT_HOME names another.
  local script=$1 args=(--script "$1" "${CLIENT_ARGS[@]}") home=${CLIENT_HOME:-$W/home}
  shift
  local -a titles=("$@")
  {
    if [ "$WINDOW" = 1 ] && command -v xvfb-run >/dev/null 2>&1; then
      env -u DISPLAY -u QT_QPA_PLATFORM VEXO_HOME="$home" xvfb-run -a -s "-screen 0 800x1000x24" \
        "$CLIENT" "${args[@]}" 2> client.log
    else
      env VEXO_HOME="$home" "$CLIENT" --offscreen "${args[@]}" 2> client.log
    fi
    echo $? > client.status
  } | tee client.out | {
    local line prev="" t n
    while IFS= read -r line; do
      case $line in
        "vexo: frame start: "*) prev=${line##* at }; prev=${prev% s} ;;
        "vexo: frame step-"*)
          n=${line#vexo: frame step-}; n=${n%%:*}
          t=${line##* at }; t=${t% s}
          printf '%s: step %s: %s: %s s\n' "$NAME" "$n" "${titles[$((n - 1))]:-}" \
            "$(awk -v a="$t" -v b="${prev:-$t}" 'BEGIN { printf "%.1f", a - b }')"
          prev=$t ;;
      esac
    done
  }
  return "$(cat client.status)"
}

clean_exit() {  # clean_exit STATUS SCRIPT: the run passed its script, exited 0, left nothing behind
  grep -q "vexo: script passed" client.out || { tail -n 60 client.out; fail "the script did not pass (status $1)"; }
  [ "$1" -eq 0 ] || fail "the client exited with status $1"
  if ls "$W"/asan.* "$W"/tsan.* >/dev/null 2>&1; then
    cat "$W"/asan.* "$W"/tsan.* 2>/dev/null | head -n 60
    fail "a sanitizer report"
  fi
  # Nothing of the client is left running (xvfb-run waits for its child).
  ! pgrep -f -- "--script $2" >/dev/null || fail "the client left a process running"
}

step_marks() {  # step_marks COUNT: every step up to COUNT left its mark
  local n
  for n in $(seq "$1"); do grep -q "^vexo: frame step-$n: " client.out || fail "no mark for step $n"; done
}

if [ "$FAULTS" = 0 ]; then
# The steps; "frame step-N" marks the end of step N (its line carries the clock).
S=$SHOTS
cat > journey.vx <<EOF
advance 5
frame start
# 1: the hot tab, the film's banner poster, its details, play to 4 s and back.
wait hot.banner.image1 20
screenshot $S/1-hot.png
tap hot.banner.image1
advance 1
wait details.play 20
wait-text 大陆 20
advance 1
screenshot $S/1-details.png
tap details.play
wait-playing 100001 0 4 90
screenshot $S/1-playing.png
leave-player
advance 1
wait details.view 10
expect-record history 100001 detailsVideoName 示例电影
frame step-1
# 2: download from the details screen; the offline list follows it to its end.
tap details.download
advance 1
swipe details.view right
advance 1
wait-gone details.view 10
tap tab.myvideo
advance 1
tap myvideos.segment.offline
advance 1
wait offline.row.100001 5
wait-text 任务完成 120
screenshot $S/2-offline.png
frame step-2
# 3: search for the film, its details; a category page, a tile's details.
tap tab.find
advance 1
tap search.field
type 示例
key return
advance 1
wait search.row.0 10
wait-text 示例电影 10
screenshot $S/3-search.png
tap search.row.0
advance 1
wait details.view 10
wait-text 大陆 20
advance 1
screenshot $S/3-search-details.png
swipe details.view right
advance 1
wait-gone details.view 10
tap tab.category
advance 1
wait category.row.1 10
tap category.row.1
advance 1
wait tile.200001 10
# A tile opens its film only once its poster has come (its name strip shows with it).
wait-text 琅琊榜 20
screenshot $S/3-category.png
tap tile.200001
advance 1
wait details.view 10
wait details.title 20
advance 1
screenshot $S/3-category-details.png
swipe details.view right
advance 1
wait-gone details.view 10
frame step-3
# 4: my videos: the history row and its stored position; it plays on from there.
tap tab.myvideo
advance 1
tap myvideos.segment.history
advance 1
wait history.row.100001 5
expect-text-start history.detail.100001 "观看至:  0:0:"
screenshot $S/4-history.png
tap history.play.100001
wait-playing 100001 4 7 90
screenshot $S/4-playing.png
leave-player
advance 1
wait history.row.100001 10
frame step-4
# 5: the banner's film shows the grade it came with as stars (4.25 of 5) and its history record
# keeps it; a film of several sites changes its source and shows the new one's episodes. The
# banner has moved on meanwhile: its pages come round every 30 s.
tap tab.hot
advance 1
advance-until hot.banner.image1 35
tap hot.banner.image1
advance 1
wait details.gold 20
wait-text 大陆 20
expect-width-ratio details.gold details.stars 0.85
expect-record history 100001 detailsVideoGrade 4.250000
screenshot $S/5-details-grade.png
swipe details.view right
advance 1
wait-gone details.view 10
open-details 300003
wait details.source 20
wait details.episode.2 10
# The page fades in as it opens: a touch before that lands on nothing.
advance 1
tap details.source
advance 1
wait details.sourceTile.3 5
# The fourth source lies past the strip's edge: the strip scrolls to it first.
scroll details.sourceTile.2 60 0
advance 1
tap details.sourceTile.3
advance 1
wait-gone details.sourceStrip 5
wait details.episode.3 10
screenshot $S/5-source.png
frame step-5
# Back from the details to my videos (the film's play below opens its details by id: the
# banner's grade is checked before that play writes the history again).
swipe details.view right
advance 1
wait-gone details.view 10
tap tab.myvideo
advance 1
# 6: the offline copy deleted; the film downloaded and played at once: it plays on past the
# download's end, upright, and the offline list shows "任务完成".
tap myvideos.segment.offline
advance 1
wait offline.row.100001 5
swipe offline.row.100001 left
advance 1
tap-text 删除
advance 1
wait-gone offline.row.100001 5
open-details 100001
wait details.download 20
wait-text 大陆 20
advance 1
tap details.download
tap details.play
wait-playing 100001 0 8 90
wait-gone player.top 20
tap player.display
advance 0.5
screenshot $S/6-playing.png
tap player.done
advance 1
wait details.view 10
swipe details.view right
advance 1
wait-gone details.view 10
wait offline.row.100001 5
wait-text 任务完成 120
screenshot $S/6-offline.png
frame step-6
# 7: a series episode queued from the episode picker the hot tab's poster leads to; the picker
# hides the tab bar, so its buttons are reached.
tap tab.hot
advance 1
wait hot.item.200045 20
tap hot.item.200045
advance 1
wait details.download 20
wait-text 大陆 20
advance 1
tap details.download
advance 2
check-covered
tap-text 3
tap download.confirm
advance 1
expect-record downloads 2000453
screenshot $S/7-picker.png
swipe download.view right
advance 1
wait details.view 5
swipe details.view right
advance 1
wait-gone details.view 10
frame step-7
# 8: settings: auto-next off, the picture cache cleaned.
tap tab.more
advance 1
wait settings.autonext 5
expect-setting autoNext 1
tap settings.autonext
advance 1
expect-setting autoNext 0
scroll settings.autonextrow 0 600
advance 1
wait-text 清除缓存数据 5
tap-text 清除缓存数据
advance 1
tap-text "确  认"
advance 1
screenshot $S/8-settings.png
frame step-8
EOF

run_client "$W/journey.vx" "hot tab -> the film's poster -> details -> played to 4 s -> back" \
  "download -> 任务完成 in the offline list" \
  "search -> results -> details; a category page -> a tile's details" \
  "my videos: the history row 观看至 -> played on from its position" \
  "the banner film's stars and stored grade; a source change on the details screen" \
  "offline copy deleted; downloaded and played at once -> plays on, 任务完成" \
  "hot tab -> a series -> the episode picker -> an episode queued" \
  "settings: auto-next off (stored 0), the picture cache cleaned"
clean_exit $? "$W/journey.vx"
step_marks 8
# What the journey left on disk: the engine's copy of the film (named by its hash), the position
# in the history, and no cached pictures or feeds after the cleaning.
COPY=$(find "$W/home" -name "$HASH.*" -type f | head -n 1)
[ -n "$COPY" ] || fail "no downloaded copy of the film in the client's folders"
cmp -s film.bin "$COPY" || fail "the downloaded copy differs from the seeded film"
echo "$NAME: the downloaded copy is byte-identical to the seeded film ($(stat -c %s "$COPY") bytes)"
left=$(find "$W/home/Library/Caches" -mindepth 2 \( -name '*.png' -o -name '*.XML' \) -type f | wc -l)
[ "$left" = 0 ] || fail "$left cached pictures or feeds are left after the cleaning"
echo "$NAME: screenshots in $SHOTS"
exit 0
fi

# ---- With the services at fault ----------------------------------------------------------------
feed_admin() {  # feed_admin ROUTE: one of the feed double's admin routes (/_double/ROUTE)
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10).read()' \
    "http://127.0.0.1:8090/_double/$1" || fail "the feed double's admin route $1 did not answer"
}
# A first run with every service up fills the client's caches: the hot lists, the film's detail
# feed, its recommendations, the category list and pictures. The details screen writes its
# poster file (CacheImageDir/100001_thumbnail.png) when its poster arrives while it is shown;
# the poster loader keeps its own copy (named by the URL's digest) whenever the poster arrives.
# The run waits for the poster on the details screen, so what it caches does not depend on how
# fast the poster comes: a poster that came only after the screen had gone left the loader's copy
# alone, and the failing-services run below then wrote the details' file from that copy. Here
# the poster comes late on purpose (two seconds), so a run that leaves the details early shows.
feed_admin "stall?seconds=2"
feed_admin "fault?mode=slow&path=/movies/126X168/100001.jpg"
cat > fill.vx <<EOF
advance 5
wait hot.item.200045 20
wait hot.banner.image1 20
open-details 100001
wait-text 大陆 20
wait-image details.poster 20
advance 1
tap details.tab.recommend
wait tile.200045 20
advance 3
swipe details.view right
advance 1
wait-gone details.view 10
tap tab.category
advance 1
wait category.row.1 10
EOF
run_client "$W/fill.vx"
clean_exit $? "$W/fill.vx"
cp client.out fill.out
snapshot_caches() {  # the cached feeds and pictures with their digests, one a line (TheHotDir
  # starts every run empty, by design)
  (cd "$W/home/Library/Caches" && find ./CacheXMLDir ./CacheImageDir -type f -print0 | sort -z | xargs -0 -r md5sum)
}
snapshot_caches > caches.before
[ -s caches.before ] || fail "the first run cached nothing"
grep -q '/CacheImageDir/100001_thumbnail.png$' caches.before ||
  fail "the first run left the details screen before its poster came: the screen's poster file is missing"

# The feed double again, now failing: the hot strips answer 404 or an HTML error page, so do the
# banner and the category list; pictures are text; the detail feeds fail with 500, the
# recommendations with 404, the comments with an HTML page; the search stalls for longer than
# the client waits.
kill "$FEED_PID"; wait "$FEED_PID" 2>/dev/null
FAULT_ARGS=(--fault 404:/thehotmovie_2.xml --fault 404:/synchronismtheathe_2.xml
  --fault html:/outstandinganimation_2.xml --fault html:/popularvariety_2.xml
  --fault 404:/newsinformation_2.xml --fault html:/scrollviewdisplay.xml --fault html:/videoCategory.xml
  --fault notimage:/movies/ --fault notimage:/banner/ --fault notimage:/icons/ --fault notimage:/imgupload/
  --fault 500:/100/ --fault 404:/re --fault html:/common/ --fault stall:/search --stall-seconds 14)
"$FEED" "${FEED_ARGS[@]}" "${FAULT_ARGS[@]}" > feed.out 2>&1 &
FEED_PID=$!
PIDS+=($FEED_PID)
for _ in $(seq 100); do grep -q listening feed.out 2>/dev/null && break; sleep 0.1; done
grep -q listening feed.out || fail "the feed double did not start again"

# The failing services met with nothing cached (a home of its own, so the caches the checks below
# compare stay as the first run left them): each screen says the network let it down instead of
# standing blank.
S=$SHOTS
NET_MESSAGE=网络貌似有些不给力，请检查网络链接
cat > empty.vx <<EOF
advance 1
frame start
# 1: the hot tab, every feed failing: the network message over it.
wait-text $NET_MESSAGE 10
advance 1.2
screenshot $S/e1-hot-failed.png
advance 3
frame step-1
# 2: the details of a film never opened before: its feed fails; the message, the spinner gone.
open-details 100001
advance 1
wait-text $NET_MESSAGE 20
wait-gone details.loading 5
# The message slides in on the clock.
advance 0.5
screenshot $S/e2-details-failed.png
advance 3
swipe details.view right
advance 1
wait-gone details.view 10
frame step-2
# 3: a search that stalls past the client's wait: the message.
tap tab.find
advance 1
tap search.field
type 示例
key return
advance 1
wait-text $NET_MESSAGE 20
advance 0.5
screenshot $S/e3-search-failed.png
frame step-3
EOF
mkdir -p home-empty
CLIENT_HOME=$W/home-empty run_client "$W/empty.vx" "nothing cached: the hot tab says the feeds failed" \
  "nothing cached: the details say the feed failed" "a stalled search says so"
clean_exit $? "$W/empty.vx"
step_marks 3

# A category page whose query fails: the category list answers for this run, the page's query
# gets an HTML error page; the page says the network let it down. Then the faults above again.
set_faults() {  # set_faults: the faults of FAULT_ARGS, set again through the admin routes
  local i f
  feed_admin clear-faults
  for ((i = 0; i + 1 < ${#FAULT_ARGS[@]}; i++)); do
    [ "${FAULT_ARGS[$i]}" = --fault ] || continue
    f=${FAULT_ARGS[$((i + 1))]}
    feed_admin "fault?mode=${f%%:*}&path=${f#*:}"
  done
}
feed_admin clear-faults
feed_admin "fault?mode=html&path=/search"
cat > category.vx <<EOF
advance 5
frame start
tap tab.category
advance 1
wait category.row.1 10
tap category.row.1
advance 1
wait category.grid 10
wait-text $NET_MESSAGE 20
advance 0.5
screenshot $S/e4-category-failed.png
frame step-1
EOF
CLIENT_HOME=$W/home-empty run_client "$W/category.vx" "a category page whose query fails says so"
clean_exit $? "$W/category.vx"
step_marks 1
set_faults

cat > faults.vx <<EOF
advance 5
frame start
# 1: the hot tab keeps its cached lists; the film's details come from the cache.
wait hot.item.200045 20
screenshot $S/f1-hot.png
open-details 100001
wait-text 大陆 20
advance 1
tap details.tab.recommend
wait tile.200045 20
advance 3
screenshot $S/f1-details.png
tap details.comment
wait comment.view 10
advance 3
wait-gone comment.row.0 1
swipe comment.view right
advance 1
wait details.view 5
swipe details.view right
advance 1
wait-gone details.view 10
frame step-1
# 2: a search that stalls leaves the client free: the other tabs go on.
tap tab.find
advance 1
tap search.field
type 示例
key return
advance 1
screenshot $S/f2-search.png
tap tab.category
advance 1
wait category.table 10
wait-gone category.row.0 1
screenshot $S/f2-category.png
tap tab.myvideo
advance 1
tap myvideos.segment.history
advance 1
frame step-2
# 3: the network goes: the details come from the cache, playing is refused with the message.
frame offline
reachability none
advance 1
open-details 100001
wait-text 大陆 20
advance 1
tap details.play
wait-text 网络貌似有些不给力，请检查网络链接 10
screenshot $S/f3-offline.png
advance 3
swipe details.view right
advance 1
wait-gone details.view 10
tap tab.hot
advance 1
wait hot.item.200045 10
frame step-3
EOF

# When the client marks the network's going, the double stops answering at all.
( for _ in $(seq 600); do
    if grep -q '^vexo: frame offline' client.out 2>/dev/null; then
      python3 -c 'import urllib.request;urllib.request.urlopen("http://127.0.0.1:8090/_double/fault?mode=refused",timeout=5).read()' \
        >/dev/null 2>&1 && touch refused.done
      exit 0
    fi
    sleep 0.1
  done ) &
WATCH=$!
PIDS+=($WATCH)
run_client "$W/faults.vx" "hot lists and details from the cache; comments and recommendations failing" \
  "a stalled search; the other tabs go on" \
  "no network midway: details from the cache, play refused with the message"
status=$?
wait "$WATCH" 2>/dev/null
clean_exit $status "$W/faults.vx"
step_marks 3
[ -e refused.done ] || fail "the feed double was not told to refuse every connection"
snapshot_caches > caches.after
if ! cmp -s caches.before caches.after; then
  diff caches.before caches.after
  fail "the failing services changed or lost the client's caches"
fi
grep -q '^GET /search' feed.log || fail "the client never sent the stalled search"
echo "$NAME: the caches are as the first run left them ($(wc -l < caches.after) files)"
echo "$NAME: screenshots in $SHOTS"
exit 0
