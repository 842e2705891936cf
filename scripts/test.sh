#!/usr/bin/env bash
# Sets up, builds and runs every test: an ASan+UBSan build of the libraries, programs and tests
# running the whole suite, and a TSan build running the tests labelled "threads" (they start
# threads) and "tsan" (single-threaded tests whose lock use TSan still checks). Tests run inside a
# private network namespace with only loopback up, so nothing they send can leave 127.0.0.0/8,
# and with a /tmp of their own (build/TREE/tmp): whatever a test leaves there is named at the end
# and fails the run. The benchmark programs are compiled in the ASan tree (not run), so a change
# that breaks one fails here too.
#
# Both trees compile at -O1 -g1 (test code at -O0, without the undefined-behaviour checks) in
# unity batches of 24 sources (larger batches parse the shared headers fewer times: about a third
# less compile time than batches of 8), the test programs with one precompiled header, and link
# with lld. The stages, on any machine:
#   ASan: build; the busy tests (everything but the real-time tests, the fuzz replays and the
#         long live pulls: the fifty-peer swarms, which mostly wait on their virtual clock's
#         hand-overs, start first);
#         the playback tests that measure sync and pace on the real clock (label "realtime") and
#         the long form of the live pulls (label "live_long": 30 s from each source, this tree
#         only), one at a time at normal priority; then the fuzz replays, niced, once they are
#         built and the TSan build is done (pure computation: beside the TSan tests, which mostly
#         wait, or its real-time tests, which leave the machine mostly idle).
#   ASan low-priority build, from the end of the ASan build, beside everything else and in the
#         idle scheduling class (else niced by 19) until the ASan tests and the TSan build are
#         done (then niced by 19): the fuzz replays, the clang checks of the
#         libraries they depend on (served from the records of earlier checks when nothing they
#         read changed: cmake/clang-check.py) and the benchmark programs (built, not run).
#   TSan: its build, niced by 19, from the end of the ASan build; its busy tests; its real-time
#         tests, one at a time at normal priority, once the ASan real-time tests have ended
#         (never two real-time tests at once). With fewer than four cores they start as soon
#         as the build is done and the ASan ones have ended, beside the TSan busy tests still
#         running (niced, as beside the ASan real-time tests); with more, after those.
# The TSan busy tests start as soon as their build is done, beside whatever the ASan stage runs
# then: both busy parts mostly wait, and on two cores side by side they took 296 s where one after
# the other took 363 s. With four cores or more each stage's tests have half the test slots; with
# fewer the TSan tests have two thirds of them at a lower priority than the ASan ones (niced by
# 10; builds and fuzz replays by 19). Each stage's end names the CPU minutes (user and system) its
# programs used.
# The TSan stage's output follows the ASan stage's. The last lines list every test that did not
# run (a script's exit 77, a GoogleTest case's skip) with the reason it gave, every test that
# failed before it passed on a retry (each one a fault to mend) and what the tests left in /tmp.
# On a machine that scripts/setup.sh set up (every package of its list present) a skip fails the
# run: setup installs what every test needs.
# The checkout may be anywhere, under /tmp too: the tests' private /tmp hides the real one, and
# the checkout is mounted back at its own path inside.
# Environment: VEXO_TEST_OVERLAP=0 runs the stages one after the other; VEXO_CTEST_JOBS sets
# how many tests run at once (default three per core, at most 16); VEXO_TEST_SETUP=0 skips
# scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd -P)
# The first folder of a checkout under /tmp (its place in every tree's private /tmp), else empty.
TMP_TOP=""
case $ROOT in
  /tmp) echo "test.sh: the checkout cannot be /tmp itself (the tests' private /tmp goes there)" >&2; exit 2 ;;
  /tmp/*) TMP_TOP=${ROOT#/tmp/}; TMP_TOP=${TMP_TOP%%/*} ;;
esac

[ "${VEXO_TEST_SETUP:-1}" = 0 ] || bash scripts/setup.sh
# Whether this machine has every package setup installs: then no test may skip.
SET_UP=0
bash scripts/setup.sh --check >/dev/null 2>&1 && SET_UP=1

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

# in_netns TREE COMMAND...: COMMAND in a fresh network namespace with loopback up, and with
# build/TREE/tmp mounted over /tmp (in a mount namespace of its own). A checkout under /tmp is
# first mounted on its own path inside build/TREE/tmp, so it stays where the build put it.
in_netns() {
  local tmp=$ROOT/build/$1/tmp back=""
  shift
  # X's socket folder belongs to a system's /tmp (an X server the tests start needs it).
  mkdir -p "$tmp/.X11-unix"
  chmod 1777 "$tmp" "$tmp/.X11-unix"
  if [ -n "$TMP_TOP" ]; then
    back=$tmp${ROOT#/tmp}
    mkdir -p "$back"
  fi
  unshare --net --mount -- bash -c 'ip link set lo up &&
    { [ -z "$1" ] || mount --bind "$2" "$1"; } && mount --rbind "$0" /tmp && shift 2 && exec "$@"' \
    "$tmp" "$back" "$ROOT" "$@"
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

configure build/asan -DVEXO_SANITIZE=asan -DVEXO_BENCH=ON -DVEXO_BENCH_IN_ALL=OFF -DVEXO_FUZZ_REPLAY_IN_ALL=OFF &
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
  # This run's test output (read for the retry and skip reports) and its /tmp start empty.
  rm -rf "build/$tree/tmp" "build/$tree"/ctest*.log "build/$tree"/junit-*.xml
done

# A few tests check real-time behaviour (audio/video sync, time-outs on the real clock); on a
# machine loaded by both stages they can miss by scheduling delay alone. A test counts as
# failed when it fails three times in a row; one that passes on a retry is reported at the end.
RETRY=(--repeat until-pass:3)

ctest_in() {  # ctest_in TREE [PREFIX...] -- CTEST_ARGS...: ctest on TREE, its output kept
  local tree=$1 prefix=()
  shift
  while [ "$1" != -- ]; do
    prefix+=("$1")
    shift
  done
  shift
  # Each run's results, every test's output in them (the skip report reads why a test skipped):
  # whole up to 4 MiB a test, where ctest keeps only the first KiB of a test that passed (a
  # GoogleTest case's skip comes after the suite's first cases).
  local junit
  junit=$(mktemp "$ROOT/build/$tree/junit-XXXXXX.xml")
  in_netns "$tree" "${prefix[@]}" ctest --test-dir "build/$tree" "${RETRY[@]}" --output-on-failure \
    --output-junit "$junit" --test-output-size-passed 4194304 "$@" 2>&1 |
    tee -a "build/$tree/ctest${CTEST_LOG_SUFFIX:-}.log"
}

asan_tests() {  # asan_tests JOBS: every test but the real-time ones, the fuzz replays and the long forms
  ctest_in asan -- -LE '^(realtime|fuzz|live_long)$' -j "$1"
}

# The playback tests that measure sync and pace on the real clock (label "realtime") run one at a
# time, at normal priority: whatever runs beside them then is niced. The long form of the live
# pulls (label "live_long": 30 s from each source, on the real clock too) runs with them, in this
# tree only.
asan_rt_tests() {
  ctest_in asan -- -L '^(realtime|live_long)$' -j 1
}

# The fuzz replays (thousands of parser inputs each: pure computation with no clock, socket wait
# or child program), the clang checks they depend on and the benchmark programs (compiled only)
# are left out of the tree's first build and built here, at the lowest priority, on whatever the
# machine leaves; the replays then run niced.
asan_low_priority_build() {
  nice -n 19 cmake --build build/asan -j "$JOBS" --target vexo_fuzz_replays vexo_benchmarks
}

asan_fuzz_tests() {
  ctest_in asan nice -n 19 -- -L '^fuzz$' -j "$JOBS"
}

# sched_normal_tree PID: PID and every process under it back in the normal scheduling class (a
# niced process keeps its nice value). A process started meanwhile inherits the class of its
# parent, which is changed before its children are listed.
sched_normal_tree() {
  local child
  chrt --other -p 0 "$1" >/dev/null 2>&1 || true
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    sched_normal_tree "$child"
  done
}

# cpu_now VAR: the CPU seconds (user and system) of this shell's ended children, in VAR. (The
# builtin writes to a file: in a command substitution it would give a new subshell's times.)
cpu_now() {
  local file=${TMPDIR:-/tmp}/vexo-test-times.$BASHPID
  times >"$file"
  printf -v "$1" '%s' "$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$file")"
  rm -f "$file"
}

# cpu_used START: CPU_USED is "N.N CPU-minutes", what this shell's children used since cpu_now
# START.
cpu_used() {
  local now
  cpu_now now
  CPU_USED=$(awk -v a="$1" -v b="$now" 'BEGIN { printf "%.1f CPU-minutes", (b - a) / 60 }')
}

tsan_build() {
  nice -n 19 cmake --build build/tsan -j "$JOBS" --target vexo_thread_tests
}

tsan_tests() {  # tsan_tests JOBS [nice]: the threaded tests but the real-time ones
  # TSan needs a non-randomised address space on kernels with many mmap random bits.
  local prio=()
  [ "${2:-}" = nice ] && prio=(nice -n 10)
  ctest_in tsan setarch "$(uname -m)" -R "${prio[@]}" -- -L '^(threads|tsan)$' -LE realtime -j "$1"
}

# The end-to-end programs are built in the ASan tree only: their real-time runs are there.
tsan_rt_tests() {
  ctest_in tsan setarch "$(uname -m)" -R -- -L realtime -LE '^e2e$' -j 1
}

# The tests that failed before they passed (ctest's lines for each try of a test), with the
# number of failed tries: "NAME N".
retried_tests() {  # retried_tests LOG...
  [ $# -gt 0 ] || return 0
  awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
      name = substr($0, RSTART, RLENGTH)
      sub(/^Test +#[0-9]+: /, "", name)
      sub(/ $/, "", name)
      if ($0 ~ / Passed /) passed[name] = 1
      else if ($0 ~ /\*\*\*/) failed[name]++
    }
    END { for (n in failed) if (n in passed) print n, failed[n] }' "$@" | sort
}

# The run's last lines: the tests that did not run, the tests that passed only on a retry, and
# what the tests left in /tmp.
RETRIED=0
SKIPPED=0
report() {
  local tree label name tries left line
  for tree in asan tsan; do
    label=$([ $tree = asan ] && echo ASan+UBSan || echo TSan)
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      [ $SKIPPED -gt 0 ] || stamp "tests that did not run (skipped), each with its reason:"
      SKIPPED=$((SKIPPED + 1))
      echo "==   $line ($label)"
    done < <(shopt -s nullglob; files=("build/$tree"/junit-*.xml); [ ${#files[@]} = 0 ] ||
             python3 scripts/skipped-tests.py "${files[@]}")
    while read -r name tries; do
      [ -n "$name" ] || continue
      [ $RETRIED -gt 0 ] || stamp "tests that failed before they passed on a retry (a flaky test is a fault to mend, in the code or in the test):"
      RETRIED=$((RETRIED + 1))
      echo "==   $name ($label: failed $tries time$([ "$tries" = 1 ] || echo s), then passed)"
    done < <(shopt -s nullglob; retried_tests "build/$tree"/ctest*.log)
    if [ -d "build/$tree/tmp" ]; then
      # (The folder a checkout under /tmp is mounted back on is the script's own.)
      left=$(cd "build/$tree/tmp" && find . -mindepth 1 -maxdepth 1 ! -name .X11-unix ! -name "${TMP_TOP:-.}" \
        -printf '%P\n' | sort | paste -sd ' ')
      if [ -n "$left" ]; then
        stamp "$label tests left in /tmp (build/$tree/tmp): $left"
        status=1
      fi
    fi
  done
  [ $RETRIED -gt 0 ] || stamp "no test needed a retry"
  if [ $SKIPPED = 0 ]; then
    stamp "no test skipped"
  elif [ $SET_UP = 1 ]; then
    stamp "$SKIPPED skipped on a machine scripts/setup.sh set up, where every test must run: FAILED"
    status=1
  else
    stamp "$SKIPPED skipped: scripts/setup.sh installs what they need (bash scripts/setup.sh --check names it)"
  fi
}

cpu_now cpu0
stamp "ASan+UBSan build (libraries, programs, tests)"
build build/asan
cpu_used "$cpu0"
stamp "ASan+UBSan build done ($CPU_USED)"

if [ "$OVERLAP" != 1 ]; then
  cpu_now cpu0
  stamp "ASan+UBSan: every test but the real-time ones ($CTEST_JOBS at once)"
  asan_tests "$CTEST_JOBS" || status=1
  stamp "ASan+UBSan: the real-time tests and the long live pulls (one at a time)"
  asan_rt_tests || status=1
  cpu_used "$cpu0"
  stamp "ASan+UBSan: the fuzz replays and the benchmarks, the clang checks (built; tests so far: $CPU_USED)"
  cpu_now cpu0
  if asan_low_priority_build; then
    cpu_used "$cpu0"
    stamp "ASan+UBSan: the fuzz replays ($CPU_USED to build)"
    asan_fuzz_tests || status=1
  else
    stamp "ASan+UBSan: the low-priority build FAILED"
    status=1
  fi
  cpu_now cpu0
  stamp "TSan build of the threaded tests"
  tsan_build
  cpu_used "$cpu0"
  stamp "TSan: the threaded tests ($CTEST_JOBS at once; the build: $CPU_USED)"
  cpu_now cpu0
  tsan_tests "$CTEST_JOBS" || status=1
  stamp "TSan: the real-time tests (one at a time)"
  tsan_rt_tests || status=1
  cpu_used "$cpu0"
  stamp "TSan tests done ($CPU_USED)"
else
  # Three parts at once from the end of the ASan build:
  # - the ASan low-priority build (fuzz replays, clang checks, benchmarks) in the background,
  #   in the idle scheduling class where the system allows it (else niced by 19), its output in
  #   build/asan/low-build.log: it takes only what the tests and the TSan build leave;
  # - the TSan stage in the background, its output in build/tsan/stage.log: its build niced by
  #   19; its busy tests once its build is done, beside the ASan tests (niced on fewer than four
  #   cores); its real-time tests once those and the ASan real-time tests have ended;
  # - the ASan tests here, then the fuzz replays, niced, once their build and the TSan build are
  #   done (the TSan build comes first: its tests wait on it).
  # Fifos carry the moments each side reaches.
  parallel=$(( JOBS >= 4 ? 1 : 0 ))
  half=$(( CTEST_JOBS / 2 > 0 ? CTEST_JOBS / 2 : 1 ))
  rt_done=$(mktemp -u)
  tsan_built=$(mktemp -u)
  asan_busy_done=build/tsan/asan-busy-done  # made once the busy ASan tests have ended
  rm -f "$asan_busy_done"
  mkfifo "$rt_done" "$tsan_built"
  trap 'rm -f "$rt_done" "$tsan_built"' EXIT
  (
    set +e
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
    cpu_now cpu0
    stamp "ASan+UBSan: the low-priority build (fuzz replays, clang checks, benchmarks)"
    asan_low_priority_build
    rc=$?
    cpu_used "$cpu0"
    stamp "ASan+UBSan: the low-priority build done ($CPU_USED)"
    exit $rc
  ) >build/asan/low-build.log 2>&1 &
  low_pid=$!
  (
    set +e
    # The ASan side's fuzz replays wait for this build, or for this stage's end (a failed build).
    built_told=0
    tell_built() {
      [ "$built_told" = 1 ] || echo built >"$tsan_built"
      built_told=1
    }
    trap tell_built EXIT
    cpu_now cpu0
    stamp "TSan build of the threaded tests"
    if ! tsan_build; then
      stamp "TSan build failed"
      exit 2
    fi
    tell_built
    cpu_used "$cpu0"
    stamp "TSan build done ($CPU_USED)"
    cpu_now cpu0
    # On fewer than four cores they run niced, with two thirds of the slots while the busy ASan
    # tests still run (they take the time those leave), else with every slot.
    if [ "$parallel" = 1 ]; then
      jobs_tsan=$half
    elif [ -e "$asan_busy_done" ]; then
      jobs_tsan=$CTEST_JOBS
    else
      jobs_tsan=$(( CTEST_JOBS * 2 / 3 > 0 ? CTEST_JOBS * 2 / 3 : 1 ))
    fi
    prio=$([ "$parallel" = 1 ] || echo nice)
    stamp "TSan: the threaded tests but the real-time ones ($jobs_tsan at once${prio:+, niced})"
    rc=0
    if [ "$parallel" = 1 ]; then
      tsan_tests "$jobs_tsan" || rc=1
    else
      # Their output goes to a file of its own meanwhile (the real-time tests print beside them).
      CTEST_LOG_SUFFIX=-busy tsan_tests "$jobs_tsan" nice >build/tsan/busy.log 2>&1 &
      busy_pid=$!
    fi
    read -r _ <"$rt_done"
    stamp "TSan: the real-time tests (one at a time; the ASan fuzz replays beside them, niced)"
    tsan_rt_tests || rc=1
    if [ "$parallel" != 1 ]; then
      wait "$busy_pid" || rc=1
      stamp "TSan: the threaded tests but the real-time ones, their output"
      cat build/tsan/busy.log
    fi
    cpu_used "$cpu0"
    stamp "TSan tests done ($CPU_USED)"
    exit $rc
  ) >build/tsan/stage.log 2>&1 &
  tsan_pid=$!
  # The fifos' writer ends stay open here so the reader never sees an early end of file.
  exec 4<>"$rt_done" 5<>"$tsan_built"

  jobs_asan=$([ "$parallel" = 1 ] && echo "$half" || echo "$CTEST_JOBS")
  # (In subshells of their own: this shell's children's times take in each background part's as
  # it ends.)
  (
    set +e
    rc=0
    cpu_now cpu0
    stamp "ASan+UBSan: every test but the real-time ones ($jobs_asan at once; the TSan stage and the low-priority build run beside it)"
    asan_tests "$jobs_asan" || rc=1
    touch "$asan_busy_done"
    stamp "ASan+UBSan: the real-time tests and the long live pulls (one at a time)"
    asan_rt_tests || rc=1
    cpu_used "$cpu0"
    stamp "ASan+UBSan: the real-time tests done (the tests: $CPU_USED)"
    exit $rc
  ) || status=1
  echo go >&4
  read -r _ <&5
  # Whatever the low-priority build has left now waits on it alone: niced by 19, like the tests
  # it runs beside, not in the idle class any more.
  sched_normal_tree "$low_pid"
  low_rc=0
  wait "$low_pid" || low_rc=$?
  cat build/asan/low-build.log
  if [ "$low_rc" = 0 ]; then
    (
      set +e
      cpu_now cpu0
      stamp "ASan+UBSan: the fuzz replays, niced"
      asan_fuzz_tests
      rc=$?
      cpu_used "$cpu0"
      stamp "ASan+UBSan tests done (the fuzz replays: $CPU_USED)"
      exit $rc
    ) || status=1
  else
    stamp "ASan+UBSan: the low-priority build FAILED"
    status=1
  fi
  tsan_rc=0
  wait "$tsan_pid" || tsan_rc=$?
  exec 4>&- 5>&-
  cat build/tsan/stage.log
  if [ "$tsan_rc" = 2 ]; then
    stamp "TSan build failed"
    exit 1
  fi
  [ "$tsan_rc" = 0 ] || status=1
fi

report
if [ $status != 0 ]; then
  stamp "done: some tests FAILED"
elif [ $RETRIED -gt 0 ]; then
  stamp "done: every test that ran passed, $RETRIED of them only on a retry (listed above: faults to mend)"
elif [ $SKIPPED -gt 0 ]; then
  stamp "done: every test that ran passed; $SKIPPED did not run (listed above)"
else
  stamp "done: every test passed"
fi
exit $status
