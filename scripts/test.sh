#!/usr/bin/env bash
# Sets up, builds and runs every test: an ASan+UBSan build of the libraries, programs and tests
# running the whole suite, and a TSan build running the tests labelled
# "threads" (they start threads) and "tsan" (single-threaded tests whose lock use TSan still
# checks). Tests run inside a private network namespace with only loopback up, so nothing they
# send can leave 127.0.0.0/8. No test runs a benchmark program, so neither tree builds bench/
# (benchmarks are built in a release tree of their own: cmake -DVEXO_BENCH=ON).
#
# Both trees compile at -O1 -g1 (test code at -O0) in unity batches of 24 sources (larger batches
# parse the shared headers fewer times: about a third less compile time than batches of 8), the
# test programs with one precompiled header, and link with lld. The TSan
# stage (build, then its tests) runs beside the ASan tests, at low priority: those mostly wait
# on sockets, timers and child programs. With four cores or more the two stages' tests run at
# the same time, each with half the test slots; with fewer, the TSan tests wait for the busy
# part of the ASan tests to end and then have every slot. The playback tests that measure sync
# and pace on the real clock (label "realtime") run last in each stage, one at a time, at normal
# priority: on two cores the ASan ones overlap the niced TSan tests instead of leaving a core
# idle; the TSan ones, slower and more easily late, run at the very end with only the ASan fuzz
# replays (pure computation) built and run beside them at the lowest priority. The TSan stage's output
# follows the ASan stage's.
# Environment: VEXO_TEST_OVERLAP=0 runs the stages one after the other; VEXO_CTEST_JOBS sets
# how many tests run at once (default three per core, at most 16); VEXO_TEST_SETUP=0 skips
# scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

[ "${VEXO_TEST_SETUP:-1}" = 0 ] || bash scripts/setup.sh

JOBS=$(nproc)
# Tests mostly wait (sockets, timers, child programs): with two per core a two-core machine was
# busy only 156 % of the time; three per core keep the cores busier (the warm suite on two cores:
# 17 min at two per core, 15 to 16.5 min at three; 14 min once the real-time tests ran apart).
# Sixteen is enough for any machine.
CTEST_JOBS=${VEXO_CTEST_JOBS:-$(( JOBS * 3 > 16 ? 16 : JOBS * 3 ))}
OVERLAP=${VEXO_TEST_OVERLAP:-1}
START=$SECONDS

stamp() {  # stamp TEXT: a progress line with the minutes and seconds since the start
  local t=$(( SECONDS - START ))
  printf '== [%d:%02d] %s\n' $(( t / 60 )) $(( t % 60 )) "$1"
}

configure() {  # configure DIR [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DVEXO_UNITY=ON -DVEXO_UNITY_BATCH=24 "$@" >/dev/null
}

build() {  # build DIR [targets...]
  local dir=$1; shift
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$JOBS" --target "$@"
  else
    cmake --build "$dir" -j "$JOBS"
  fi
}

in_netns() {  # run a command in a fresh network namespace with loopback up
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp
export QT_QPA_PLATFORM=offscreen
# The test programs compile with a precompiled header (-fpch-preprocess): the compiler cache keeps
# those compiles only with this sloppiness (added to any the user's ccache configuration sets).
if command -v ccache >/dev/null 2>&1; then
  sloppy=$(ccache -k sloppiness 2>/dev/null || true)
  export CCACHE_SLOPPINESS="${sloppy:+$sloppy, }pch_defines, time_macros, include_file_mtime, include_file_ctime"
fi
status=0

configure build/asan -DVEXO_SANITIZE=asan -DVEXO_BENCH=OFF -DVEXO_FUZZ_REPLAY_IN_ALL=OFF &
asan_cfg=$!
configure build/tsan -DVEXO_SANITIZE=tsan -DVEXO_BENCH=OFF &
tsan_cfg=$!
wait "$asan_cfg"
wait "$tsan_cfg"

# ctest starts the tests it knows to be long first, from the durations a tree records of its own
# runs. A tree that has none yet (a fresh checkout) gets the durations of a two-core run of this
# script (tests/ctest-costs, copied from build/*/Testing/Temporary/CTestCostData.txt): without
# them a long test that mostly waits (a seeded download, a client's journey) could start last
# and run alone for a minute while the machine idles.
for tree in asan tsan; do
  costs=build/$tree/Testing/Temporary/CTestCostData.txt
  if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "tests/ctest-costs/$tree.txt" "$costs"
  fi
done

# A few tests check real-time behaviour (audio/video sync, time-outs on the real clock); on a
# machine loaded by both stages they can miss by scheduling delay alone. A test counts as
# failed when it fails three times in a row.
RETRY=(--repeat until-pass:3)

asan_tests() {  # asan_tests JOBS [LABEL-EXCLUDE]: every test but the real-time ones (and LABEL's)
  local skip=realtime
  [ -n "${2:-}" ] && skip="^(realtime|$2)\$"
  in_netns ctest --test-dir build/asan -LE "$skip" -j "$1" "${RETRY[@]}" --output-on-failure
}

# The fuzz replays: thousands of parser inputs each, pure computation with no clock, socket
# wait or child program, so they can run at the lowest priority on whatever the machine leaves.
# Their programs are left out of the tree's first build (VEXO_FUZZ_REPLAY_IN_ALL=OFF) and built
# here, just as niced.
asan_fuzz_tests() {  # asan_fuzz_tests JOBS
  nice -n 19 cmake --build build/asan -j "$1" --target vexo_fuzz_replays || return 1
  in_netns nice -n 19 ctest --test-dir build/asan -L '^fuzz$' -j "$1" "${RETRY[@]}" --output-on-failure
}

# The playback tests that measure sync and pace on the real clock (label "realtime") run one at a
# time, at the end of their stage, at normal priority: whatever runs beside them then is niced.
asan_rt_tests() {
  in_netns ctest --test-dir build/asan -L realtime -j 1 "${RETRY[@]}" --output-on-failure
}

tsan_build() {
  nice -n 19 cmake --build build/tsan -j "$JOBS" --target vexo_thread_tests
}

tsan_tests() {  # tsan_tests JOBS [nice]: the threaded tests but the real-time ones
  # TSan needs a non-randomised address space on kernels with many mmap random bits.
  local prio=()
  [ "${2:-}" = nice ] && prio=(nice -n 19)
  in_netns setarch "$(uname -m)" -R "${prio[@]}" ctest --test-dir build/tsan -L '^(threads|tsan)$' \
    -LE realtime -j "$1" "${RETRY[@]}" --output-on-failure
}

tsan_rt_tests() {
  in_netns setarch "$(uname -m)" -R ctest --test-dir build/tsan -L realtime -j 1 "${RETRY[@]}" \
    --output-on-failure
}

stamp "ASan+UBSan build (libraries, programs, tests)"
build build/asan

if [ "$OVERLAP" != 1 ]; then
  build build/asan vexo_fuzz_replays
  stamp "ASan+UBSan: every test ($CTEST_JOBS at once)"
  asan_tests "$CTEST_JOBS" || status=1
  stamp "ASan+UBSan: the real-time tests (one at a time)"
  asan_rt_tests || status=1
  stamp "TSan build of the threaded tests"
  tsan_build
  stamp "TSan: the threaded tests ($CTEST_JOBS at once)"
  tsan_tests "$CTEST_JOBS" || status=1
  stamp "TSan: the real-time tests (one at a time)"
  tsan_rt_tests || status=1
else
  # The TSan stage in the background, its output in build/tsan/stage.log. With four cores or
  # more its tests start once its build is done, beside the ASan tests; with fewer they start
  # once the busy part of the ASan tests has ended, niced, beside the ASan real-time tests. The
  # TSan real-time tests start once the other TSan tests and the ASan real-time tests have
  # ended. Two fifos carry the two moments the ASan side reaches. The real-time tests, one at a
  # time, leave most of the machine idle (the TSan ones: about 30 CPU-seconds in 110 s): the ASan
  # fuzz replays are built and run then, at the lowest priority, instead of beside the TSan
  # build. A third fifo
  # carries that moment (or the TSan stage's end, whichever comes first) to the ASan side.
  parallel=$(( JOBS >= 4 ? 1 : 0 ))
  half=$(( CTEST_JOBS / 2 > 0 ? CTEST_JOBS / 2 : 1 ))
  busy_done=$(mktemp -u)
  rt_done=$(mktemp -u)
  fuzz_go=$(mktemp -u)
  mkfifo "$busy_done" "$rt_done" "$fuzz_go"
  trap 'rm -f "$busy_done" "$rt_done" "$fuzz_go"' EXIT
  (
    set +e
    fuzz_told=0
    tell_fuzz() {
      [ "$fuzz_told" = 1 ] || echo go >"$fuzz_go"
      fuzz_told=1
    }
    trap tell_fuzz EXIT
    stamp "TSan build of the threaded tests"
    if ! tsan_build; then
      stamp "TSan build failed"
      exit 2
    fi
    stamp "TSan build done"
    if [ "$parallel" = 1 ]; then
      jobs_tsan=$half
      prio=
    else
      read -r _ <"$busy_done"
      jobs_tsan=$CTEST_JOBS
      prio=nice
    fi
    stamp "TSan: the threaded tests but the real-time ones ($jobs_tsan at once${prio:+, niced})"
    tsan_tests "$jobs_tsan" $prio
    rc=$?
    # Under TSan the real-time tests need the machine to themselves: they start once the other
    # TSan tests and the ASan real-time tests have ended.
    read -r _ <"$rt_done"
    stamp "TSan: the real-time tests (one at a time; the ASan fuzz replays beside them, niced)"
    tell_fuzz
    tsan_rt_tests || rc=1
    stamp "TSan tests done"
    exit $rc
  ) >build/tsan/stage.log 2>&1 &
  tsan_pid=$!
  # The fifos' writer ends stay open here so the reader never sees an early end of file.
  exec 3<>"$busy_done" 4<>"$rt_done" 5<>"$fuzz_go"

  jobs_asan=$([ "$parallel" = 1 ] && echo "$half" || echo "$CTEST_JOBS")
  stamp "ASan+UBSan: every test but the real-time ones ($jobs_asan at once; the TSan stage runs beside it)"
  asan_tests "$jobs_asan" fuzz || status=1
  echo go >&3
  stamp "ASan+UBSan: the real-time tests (one at a time)"
  asan_rt_tests || status=1
  stamp "ASan+UBSan tests done"
  echo go >&4
  read -r _ <&5
  stamp "ASan+UBSan: the fuzz replays, built and run (niced, beside the TSan real-time tests)"
  asan_fuzz_tests "$JOBS" || status=1
  stamp "ASan+UBSan fuzz replays done"
  tsan_rc=0
  wait "$tsan_pid" || tsan_rc=$?
  exec 3>&- 4>&- 5>&-
  cat build/tsan/stage.log
  if [ "$tsan_rc" = 2 ]; then
    stamp "TSan build failed"
    exit 1
  fi
  [ "$tsan_rc" = 0 ] || status=1
fi

stamp "done: $([ $status = 0 ] && echo 'every test passed' || echo 'some tests FAILED')"
exit $status
