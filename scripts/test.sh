#!/usr/bin/env bash
# Sets up, builds and runs every test: an ASan+UBSan build of everything (programs and
# benchmarks included) running the whole suite, and a TSan build running the tests labelled
# "threads" (they start threads) and "tsan" (single-threaded tests whose lock use TSan still
# checks). Tests run inside a private network namespace with only loopback up, so nothing they
# send can leave 127.0.0.0/8.
#
# Both trees compile at -O1 -g1 in unity batches and link with lld. The TSan tree builds, at low
# priority, while the ASan tests run: those mostly wait on sockets, timers and child programs.
# Environment: VEXO_TEST_OVERLAP=0 builds the TSan tree only after the ASan tests;
# VEXO_CTEST_JOBS sets how many tests run at once (default two per core).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=$(nproc)
# Tests mostly wait, so two per core keep the cores busy; more only adds contention.
CTEST_JOBS=${VEXO_CTEST_JOBS:-$(( JOBS * 2 > 16 ? 16 : JOBS * 2 ))}
OVERLAP=${VEXO_TEST_OVERLAP:-1}
START=$SECONDS

stamp() {  # stamp TEXT: a progress line with the minutes and seconds since the start
  local t=$(( SECONDS - START ))
  printf '== [%d:%02d] %s\n' $(( t / 60 )) $(( t % 60 )) "$1"
}

configure() {  # configure DIR [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DVEXO_UNITY=ON "$@" >/dev/null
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
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=offscreen
status=0

configure build/asan -DVEXO_SANITIZE=asan
configure build/tsan -DVEXO_SANITIZE=tsan -DVEXO_BENCH=OFF

stamp "ASan+UBSan build (programs, benchmarks, tests)"
build build/asan

tsan_pid=""
if [ "$OVERLAP" = 1 ]; then
  stamp "TSan build of the threaded tests, in the background (build/tsan/build.log)"
  nice -n 19 cmake --build build/tsan -j "$JOBS" --target vexo_thread_tests >build/tsan/build.log 2>&1 &
  tsan_pid=$!
fi

stamp "ASan+UBSan: every test ($CTEST_JOBS at once)"
in_netns ctest --test-dir build/asan -j "$CTEST_JOBS" --output-on-failure || status=1

if [ -n "$tsan_pid" ]; then
  if ! wait "$tsan_pid"; then
    cat build/tsan/build.log
    stamp "TSan build failed"
    exit 1
  fi
  stamp "TSan build done"
else
  stamp "TSan build of the threaded tests"
  build build/tsan vexo_thread_tests
fi

stamp "TSan: the threaded tests ($CTEST_JOBS at once)"
# TSan needs a non-randomised address space on kernels with many mmap random bits.
in_netns setarch "$(uname -m)" -R ctest --test-dir build/tsan -L '^(threads|tsan)$' -j "$CTEST_JOBS" \
  --output-on-failure || status=1

stamp "done: $([ $status = 0 ] && echo 'every test passed' || echo 'some tests FAILED')"
exit $status
