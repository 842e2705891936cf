#!/usr/bin/env bash
# The test command (scripts/test.sh) itself, run on a small project of its own in a checkout
# under /tmp: a test whose working folder is in the checkout runs there (the tests' private /tmp
# must not hide it), a script that skips (exit 77) and a GoogleTest case that skips are listed
# at the end with the reasons they gave, and the skips fail the run only on a machine that
# scripts/setup.sh set up. Then an end-to-end script's failure (e2e-common.sh's fail) shows a
# program's own reason even when a long dump follows it in the log. Needs root (test.sh's
# namespaces); runs in a private network namespace like the other end-to-end scripts.
# Call: testcmd.sh SOURCE_DIR
set -u
NAME=testcmd
SRC=$(realpath "$1")
source "$(dirname "$0")/e2e-common.sh"
e2e_start "$0" "$@"
[ "$(id -u)" = 0 ] || { echo "$NAME: test.sh needs root; skipped"; exit 77; }

# The small project: test.sh and its helpers as they are, setup.sh a stand-in whose --check
# answers as TOY_SET_UP says, and a CMake project with the targets test.sh builds.
P=$W/checkout
mkdir -p "$P/scripts" "$P/tests/ctest-costs"
cp "$SRC/scripts/test.sh" "$P/scripts/"
[ ! -e "$SRC/scripts/skipped-tests.py" ] || cp "$SRC/scripts/skipped-tests.py" "$P/scripts/"
: > "$P/tests/ctest-costs/asan.txt"
: > "$P/tests/ctest-costs/tsan.txt"
: > "$P/tests/tsan.supp"
cat > "$P/scripts/setup.sh" << 'EOF'
#!/usr/bin/env bash
[ "${1:-}" != --check ] || [ "${TOY_SET_UP:-0}" = 1 ]
EOF
# A GoogleTest program's output with one case skipped, as GoogleTest 1.12 writes it (a stand-in:
# compiling a real one twice, niced, beside a busy test run would take a minute).
# Forty cases pass before the skip: more output than ctest keeps of a test that passed.
cat > "$P/gtest-skips.sh" << 'EOF'
echo "[==========] Running 41 tests from 1 test suite."
echo "[----------] 41 tests from Toy"
for i in $(seq 40); do
  echo "[ RUN      ] Toy.Runs$i"
  echo "[       OK ] Toy.Runs$i (0 ms)"
done
cat << 'OUT'
[ RUN      ] Toy.NeedsAWidget
/src/skips.cpp:3: Skipped
no widget on this machine

[  SKIPPED ] Toy.NeedsAWidget (0 ms)
[----------] 41 tests from Toy (0 ms total)

[==========] 41 tests from 1 test suite ran. (0 ms total)
[  PASSED  ] 40 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Toy.NeedsAWidget
OUT
EOF
cat > "$P/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.20)
project(toy NONE)
enable_testing()
add_custom_target(vexo_thread_tests)
add_custom_target(vexo_fuzz_replays)
add_custom_target(vexo_benchmarks)
# Runs in the checkout and reads a file of it.
add_test(NAME in_checkout COMMAND cat CMakeLists.txt WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME gtest_skips COMMAND bash ${PROJECT_SOURCE_DIR}/gtest-skips.sh)
set_tests_properties(gtest_skips PROPERTIES LABELS threads)
add_test(NAME script_skips COMMAND bash -c "echo 'script_skips: the widget server is missing; skipped'; exit 77")
set_tests_properties(script_skips PROPERTIES SKIP_RETURN_CODE 77)
EOF

failures=0
# run SET_UP WANT_STATUS: test.sh on the project; its output in run-SET_UP.log.
run() {
  local log=$W/run-$1.log rc
  rm -rf "$P/build"
  (cd "$P" && TOY_SET_UP=$1 VEXO_TEST_SETUP=0 VEXO_CTEST_JOBS=2 bash scripts/test.sh) > "$log" 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$2" ] || { echo "$NAME: FAIL: set up $1: test.sh ended with $rc, not $2"; failures=$((failures + 1)); }
  grep -q "Test *#[0-9]*: in_checkout .* Passed" "$log" ||
    { echo "$NAME: FAIL: set up $1: the test in the checkout did not pass"; failures=$((failures + 1)); }
  local want
  for want in "==   script_skips: script_skips: the widget server is missing; skipped (ASan+UBSan)" \
    "==   Toy.NeedsAWidget: no widget on this machine (ASan+UBSan)" \
    "==   Toy.NeedsAWidget: no widget on this machine (TSan)"; do
    grep -qxF -- "$want" "$log" || { echo "$NAME: FAIL: set up $1: no line \"$want\""; failures=$((failures + 1)); }
  done
  echo "---- set up $1: the last lines of test.sh"
  tail -n 8 "$log"
}
run 0 0
grep -q "done: every test that ran passed; 3 did not run" "$W/run-0.log" ||
  { echo "$NAME: FAIL: the run that was not set up does not end saying 3 did not run"; failures=$((failures + 1)); }
run 1 1
grep -q "3 skipped on a machine scripts/setup.sh set up, where every test must run: FAILED" "$W/run-1.log" ||
  { echo "$NAME: FAIL: the set-up run does not fail naming its skips"; failures=$((failures + 1)); }
# A failed end-to-end script: the client's reason stands above its 40-line view tree.
mkdir -p "$W/failed"
{
  echo "vexo: script 3: tap hot.banner.image1"
  echo "vexo: script failed at /tmp/journey.vx:3: tap hot.banner.image1"
  echo "vexo:   the view is covered at its centre by ScrollImageView"
  echo "vexo: the view tree:"
  for i in $(seq 40); do echo "  View $i"; done
} > "$W/failed/client.log"
(W=$W/failed NAME=inner; fail "the script did not pass") > "$W/fail.out" 2>&1
if ! grep -qF "why: vexo:   the view is covered at its centre by ScrollImageView" "$W/fail.out"; then
  echo "$NAME: FAIL: a failed script's report leaves out the client's reason:"
  cat "$W/fail.out"
  failures=$((failures + 1))
fi
if [ "$failures" != 0 ]; then
  echo "---- run-0.log"
  cat "$W/run-0.log"
  exit 1
fi
echo "$NAME: passed"
