#!/usr/bin/env bash
# The fetch under hostility beside the same fetch alone: tests/e2e/hostile.sh (a seeding
# vexo-peer, an honest fetcher timed alone, then a fresh fetcher while vexo-hostile-peer holds
# links in every hostile mode) run ROUNDS times against a release build, each round in its own
# private network namespace. Prints each round's two times and, as median [min..max], the time
# alone, the time under hostility and their ratio. The goal is a ratio of at most 2 (plus a few
# seconds on a slow machine); the test (e2e_hostile) checks only that the fetch completes.
# The slow-peer case (HOSTILE_CASE=slow) runs tests/e2e/slowpeer.sh instead: an honest fetch
# timed alone and beside one peer that announces every block and unchokes, then answers requests
# 4 bytes a second (trickle), one piece every 20 s (late) or never (mute), for each of SLOW_MODES
# (default all three); it prints both times and the first 512 KiB's time beside the slow peer as
# median [min..max]. The goal: within the time alone plus 2 s to 3.5 s, the first 512 KiB within
# about 2.5 s.
# Usage: bench/peer/hostile.sh [BUILD_DIR] (a release build with vexo-peer, vexo-tracker-double,
#   vexo-query-double and vexo-hostile-peer built); HOSTILE_ROUNDS (5); hostile.sh's and
#   slowpeer.sh's environment (HOSTILE_MODES, HOSTILE_LINKS, FILM_MIB, ...) passes through.
#   HOSTILE_CASE picks a case of its own: "slow" (the slow peer, above), or "returning" (200
#   request flooders the seeder closes come back a second later, the fetch starting a second
#   into the flood from an address the seeder counts as distant); unset, the link-holding modes.
#   The end game's cases run slowpeer.sh too, their variants interleaved, each fetch that fails
#   counted (median [min..max] of the others): "slowpeers" (one, two and three peers trickling
#   6000 bytes a second, and three mute peers), "slowseed" (a second seed behind a 64 kbit/s link
#   with a 96 KiB queue, over TCP and over reliable UDP), "vanish" (a 64 MiB film from two seeds
#   behind 40 Mbit/s links, the second gone at a third of the fetch, over TCP and reliable UDP;
#   with the two seeds throughout beside each).
#   The cases of the fourth round, each a function below (ROUNDS rounds, outcomes counted, a
#   failed round does not stop the case): "arriving" (tests/e2e/floodarrival.sh: 200 request
#   flooders that reach a fresh seed with the honest fetcher, or two with FETCHERS=2, the
#   flooders' opening from FLOOD_MODE, askapart among them; times alone and beside),
#   "listliar" (tests/e2e/listliar.sh: peers that lie about the block-hash list beside the honest
#   seed; times alone and beside), "timeoutend" (tests/e2e/timeoutend.sh: --timeout 6 beside a
#   mute peer; what the fetcher said against what its cache holds), "fullcache"
#   (tests/e2e/fullcache.sh at FILL_ATS, default 97 99.6 50.2 percent: the blocks intact on disk
#   that the progress file does not name) and "nolist" (tests/e2e/httpseed.sh's seed server that
#   redirects every request: status and time); they need vexo-httpseed-double too.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-$ROOT/build/release}")
ROUNDS=${HOSTILE_ROUNDS:-5}
BINS=("$BUILD/apps/vexo-peer/vexo-peer" "$BUILD/tests/doubles/tracker/vexo-tracker-double"
      "$BUILD/tests/doubles/query/vexo-query-double" "$BUILD/tests/doubles/hostilepeer/vexo-hostile-peer")
for b in "${BINS[@]}"; do
  [ -x "$b" ] || { echo "hostile bench: $b missing (build $BUILD first)"; exit 1; }
done
# The returning flooders: each of 200 links asks for every piece and reads nothing; a link the
# seeder closes connects again from its own address one second later.
returning_flooders_case() {
  export HOSTILE_MODES=noread HOSTILE_LINKS=200 HOSTILE_SOURCES=200 HOSTILE_RECONNECT_MS=1000 HOSTILE_WARMUP=1
  export FETCH_IP=${FETCH_IP:-127.0.20.12}
}
case ${HOSTILE_CASE:-} in
  "") ;;
  returning) returning_flooders_case ;;
  slow | slowpeers | slowseed | vanish | arriving | listliar | timeoutend | fullcache | nolist) ;;
  *) echo "hostile bench: unknown HOSTILE_CASE ${HOSTILE_CASE}"; exit 1 ;;
esac
NS=(unshare --net --)
[ "$(id -u)" = 0 ] || NS=(unshare --net --map-root-user --)
summary() {  # summary LABEL VALUES...: median [min..max]
  local label=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v l="$label" '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "  %-22s %.2f [%.2f..%.2f]\n", l, m, v[1], v[NR]}'
}

# slow_peer_case: ROUNDS rounds of slowpeer.sh for each slow mode, the modes interleaved.
slow_peer_case() {
  local modes=${SLOW_MODES:-trickle,late,mute} m r out st line
  declare -A alone beside head
  for ((r = 1; r <= ROUNDS; r++)); do
    for m in ${modes//,/ }; do
      out=$("${NS[@]}" bash -c 'ip link set lo up && exec env VEXO_SWARM_NS=1 SLOW_MODE="$0" bash "$@"' "$m" \
            "$ROOT/tests/e2e/slowpeer.sh" "${BINS[@]}" 2>&1)
      st=$?
      line=$(grep -o 'fetch beside the [a-z]* peer [0-9.]* s, first 512 KiB [0-9.-]* s (alone [0-9.]* s)' <<<"$out")
      if [ $st != 0 ] || [ -z "$line" ]; then
        echo "round $r ($m) failed (status $st):"
        tail -n 20 <<<"$out"
        exit 1
      fi
      read -r b h a < <(sed 's/.* peer \([0-9.]*\) s, first 512 KiB \([0-9.-]*\) s (alone \([0-9.]*\) s)/\1 \2 \3/' <<<"$line")
      alone[$m]+="$a " beside[$m]+="$b " head[$m]+="$h "
      echo "round $r, $m: alone $a s, beside the slow peer $b s, first 512 KiB $h s"
    done
  done
  echo "honest fetch, seconds, median [min..max] of $ROUNDS rounds:"
  for m in ${modes//,/ }; do
    echo " $m:"
    # shellcheck disable=SC2086
    summary "alone" ${alone[$m]}
    # shellcheck disable=SC2086
    summary "beside the slow peer" ${beside[$m]}
    # shellcheck disable=SC2086
    summary "first 512 KiB" ${head[$m]}
  done
}

# end_game_case NAME: ROUNDS rounds of slowpeer.sh for each variant of the end game's case NAME,
# the variants interleaved; a fetch that fails is counted, the others summarised.
end_game_case() {
  local -a variants
  case $1 in
    slowpeers)
      variants=("SLOW_MODE=trickle SLOW_PEERS=1 SLOW_RATE=6000" "SLOW_MODE=trickle SLOW_PEERS=2 SLOW_RATE=6000"
                "SLOW_MODE=trickle SLOW_PEERS=3 SLOW_RATE=6000" "SLOW_MODE=mute SLOW_PEERS=3") ;;
    slowseed) variants=("SLOW_MODE=seed" "SLOW_MODE=seed SLOW_UDX=1") ;;
    vanish)
      variants=("SLOW_MODE=vanish FILM_MIB=64" "SLOW_MODE=vanish FILM_MIB=64 VANISH_AT=never"
                "SLOW_MODE=vanish FILM_MIB=64 SLOW_UDX=1" "SLOW_MODE=vanish FILM_MIB=64 SLOW_UDX=1 VANISH_AT=never") ;;
  esac
  local r v out line label b h a
  declare -A alone beside head failed name
  for ((r = 1; r <= ROUNDS; r++)); do
    for v in "${!variants[@]}"; do
      # shellcheck disable=SC2086
      out=$("${NS[@]}" env ${variants[$v]} bash -c 'ip link set lo up && exec env VEXO_SWARM_NS=1 bash "$@"' bench \
            "$ROOT/tests/e2e/slowpeer.sh" "${BINS[@]}" 2>&1)
      line=$(grep -o 'fetch beside .* [0-9.]* s, first 512 KiB [0-9.-]* s (alone [0-9.-]* s)' <<<"$out")
      a=$(sed -n 's/^slowpeer: alone \([0-9.]*\) s$/\1/p' <<<"$out")
      [ -z "$a" ] || alone[$v]+="$a "
      if [ -z "$line" ]; then
        line=$(grep -o 'FAIL: .*' <<<"$out" | head -n 1)
        [ -n "$line" ] || { echo "round $r (${variants[$v]}) ended without a result:"; tail -n 20 <<<"$out"; exit 1; }
        failed[$v]=$(( ${failed[$v]:-0} + 1 ))
        [ -n "${name[$v]:-}" ] || name[$v]=$(sed -n 's/.*the fetch beside \(.*\) ended with status.*/\1/p' <<<"$line")
        echo "round $r, ${variants[$v]}: $line"
        continue
      fi
      label=$(sed 's/^fetch beside \(.*\) [0-9.]* s, first 512 KiB.*/\1/; s/ (gone at [0-9.]* %)//' <<<"$line")
      read -r b h < <(sed 's/.* \([0-9.]*\) s, first 512 KiB \([0-9.-]*\) s (alone.*/\1 \2/' <<<"$line")
      name[$v]=$label beside[$v]+="$b "
      [ "$h" = - ] || head[$v]+="$h "
      echo "round $r, $line"
    done
  done
  echo "honest fetch, seconds, median [min..max] of $ROUNDS rounds (failed fetches apart):"
  for v in "${!variants[@]}"; do
    echo " ${name[$v]:-${variants[$v]}}: ${failed[$v]:-0} of $ROUNDS failed"
    # shellcheck disable=SC2086
    [ -z "${alone[$v]:-}" ] || summary "alone" ${alone[$v]}
    # shellcheck disable=SC2086
    [ -z "${beside[$v]:-}" ] || summary "beside" ${beside[$v]}
    # shellcheck disable=SC2086
    [ -z "${head[$v]:-}" ] || summary "first 512 KiB" ${head[$v]}
  done
}

# ---- the fourth round's cases
# run_e2e SCRIPT [VAR=VALUE...]: the script in a private network namespace with BINS (and the
# HTTP seed double for httpseed.sh); its output in OUT, its status in ST.
run_e2e() {
  local script=$1
  shift
  local bins=("${BINS[@]}")
  [ "$script" = httpseed.sh ] && bins=("${BINS[@]:0:3}" "$BUILD/tests/doubles/httpseed/vexo-httpseed-double")
  OUT=$("${NS[@]}" env "$@" bash -c 'ip link set lo up && exec env VEXO_SWARM_NS=1 bash "$@"' e2e \
        "$ROOT/tests/e2e/$script" "${bins[@]}" 2>&1)
  ST=$?
}
# times_case SCRIPT PATTERN LABEL: ROUNDS rounds of SCRIPT whose line matching PATTERN holds the
# time beside (first number) and alone (second); rounds that failed are counted and shown.
times_case() {
  local script=$1 pattern=$2 label=$3 r line a b failed=0
  local alone=() beside=() ratios=()
  for ((r = 1; r <= ROUNDS; r++)); do
    run_e2e "$script"
    line=$(grep -o "$pattern" <<<"$OUT" | tail -n 1)
    read -r b a < <(grep -o '[0-9][0-9.]*' <<<"$line" | tail -n 2 | tr '\n' ' ')
    if [ $ST != 0 ]; then
      failed=$((failed + 1))
      echo "round $r failed (status $ST): $(grep -m1 -e ': FAIL: ' <<<"$OUT")"
    fi
    [ -n "${a:-}" ] && [ -n "${b:-}" ] || continue
    alone+=("$a") beside+=("$b")
    ratios+=("$(awk -v h="$b" -v a="$a" 'BEGIN{printf "%.3f", h / a}')")
    echo "round $r: alone $a s, $label $b s"
  done
  echo "honest fetch, seconds, median [min..max] of ${#alone[@]} timed rounds ($failed of $ROUNDS failed):"
  [ ${#alone[@]} -gt 0 ] || return 0
  summary "alone" "${alone[@]}"
  summary "$label" "${beside[@]}"
  summary "ratio" "${ratios[@]}"
}
arriving_case() {
  times_case floodarrival.sh 'fetch beside [0-9]* arriving flooders [0-9.]* s (alone [0-9.]* s)' "beside the flooders"
}
list_liar_case() {
  times_case listliar.sh 'fetch beside the list liars [0-9.-]* s (alone [0-9.]* s)' "beside the list liars"
}
timeout_end_case() {
  local r line consistent=0 complete=0
  for ((r = 1; r <= ROUNDS; r++)); do
    run_e2e timeoutend.sh
    line=$(grep -m1 '^timeoutend: status' <<<"$OUT")
    echo "round $r: ${line#timeoutend: }"
    [ $ST = 0 ] && consistent=$((consistent + 1))
    grep -q '^timeoutend: status 0 ' <<<"$OUT" && complete=$((complete + 1))
  done
  echo "--timeout 6 beside a mute peer: $consistent of $ROUNDS rounds said what the cache holds ($complete complete)"
}
full_cache_case() {
  local f r line lost
  for f in ${FILL_ATS:-97 99.6 50.2}; do
    lost=()
    for ((r = 1; r <= ROUNDS; r++)); do
      run_e2e fullcache.sh FILL_AT="$f"
      line=$(grep -m1 'intact but to be fetched again' <<<"$OUT")
      echo "filled at $f %, round $r: $(grep -m1 'the fetch ended with status' <<<"$OUT" | sed 's/.*: //'); ${line#fullcache: }"
      [ -n "$line" ] && lost+=("${line##* }")
    done
    [ ${#lost[@]} -gt 0 ] && summary "blocks fetched again at $f %" "${lost[@]}"
  done
}
no_list_case() {
  local r times=() failed=0
  for ((r = 1; r <= ROUNDS; r++)); do
    run_e2e httpseed.sh HTTPSEED_RUNS=nolist
    if [ $ST = 0 ]; then
      times+=("$(grep -o 'without a list: complete in [0-9.]*' <<<"$OUT" | grep -o '[0-9.]*$')")
      echo "round $r: complete in ${times[-1]} s"
    else
      failed=$((failed + 1))
      echo "round $r: failed (status $ST): $(grep -m1 ': FAIL: ' <<<"$OUT")"
    fi
  done
  echo "a seed server that redirects every request: $failed of $ROUNDS rounds failed"
  [ ${#times[@]} -gt 0 ] && summary "complete" "${times[@]}"
}

case ${HOSTILE_CASE:-} in
  slow) slow_peer_case; exit 0 ;;
  slowpeers | slowseed | vanish) end_game_case "$HOSTILE_CASE"; exit 0 ;;
  arriving) arriving_case; exit 0 ;;
  listliar) list_liar_case; exit 0 ;;
  timeoutend) timeout_end_case; exit 0 ;;
  fullcache) full_cache_case; exit 0 ;;
  nolist) no_list_case; exit 0 ;;
esac

alone=() hostile=()
for ((r = 1; r <= ROUNDS; r++)); do
  out=$("${NS[@]}" bash -c 'ip link set lo up && exec env CHECK_TIME=0 FETCH_LIMIT=120 bash "$@"' bench \
        "$ROOT/tests/e2e/hostile.sh" "${BINS[@]}" 2>&1)
  st=$?
  line=$(grep -o 'fetch under hostility [0-9.]* s (alone [0-9.]* s)' <<<"$out" | tail -n 1)
  if [ $st != 0 ] || [ -z "$line" ]; then
    echo "round $r failed (status $st):"
    tail -n 20 <<<"$out"
    exit 1
  fi
  read -r h a < <(sed 's/fetch under hostility \([0-9.]*\) s (alone \([0-9.]*\) s)/\1 \2/' <<<"$line")
  hostile+=("$h") alone+=("$a")
  echo "round $r: alone $a s, under hostility $h s"
done
ratios=()
for i in "${!alone[@]}"; do ratios+=("$(awk -v h="${hostile[$i]}" -v a="${alone[$i]}" 'BEGIN{printf "%.3f", h / a}')"); done
echo "fetch of the film, seconds, median [min..max] of $ROUNDS rounds:"
summary "alone" "${alone[@]}"
summary "under hostility" "${hostile[@]}"
summary "ratio (goal <= 2)" "${ratios[@]}"
