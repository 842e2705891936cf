#!/usr/bin/env bash
# Sets up, builds and runs every test: an ASan+UBSan build of everything
# (programs and benchmarks included) running the whole suite, and a TSan build
# running the threaded tests. Tests run inside a private network namespace with
# only loopback up, so nothing they send can leave 127.0.0.0/8.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=$(nproc)
# Keep memory per compile job reasonable on small machines.
CTEST_JOBS=$(( JOBS > 8 ? 8 : JOBS ))

build() {  # build DIR [cmake args...] -- [targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$JOBS"
  fi
}

in_netns() {  # run a command in a fresh network namespace with loopback up
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
}

echo "== ASan+UBSan build (programs, benchmarks, tests), every test"
build build/asan -DVEXO_SANITIZE=asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
in_netns ctest --test-dir build/asan -j "$CTEST_JOBS" --output-on-failure || status=1

echo "== TSan build, threaded tests"
build build/tsan -DVEXO_SANITIZE=tsan -DVEXO_BENCH=OFF -- vexo_thread_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# TSan needs a non-randomised address space on kernels with many mmap random bits.
in_netns setarch "$(uname -m)" -R ctest --test-dir build/tsan -L threads -j "$CTEST_JOBS" --output-on-failure || status=1

exit $status
