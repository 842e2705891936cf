#!/usr/bin/env bash
# The screens' figures (bench/screens/README.md): runs screens_bench.py in a private network
# namespace with loopback up, so the client and the feed double reach nothing but each other.
# Usage: bench/screens/run.sh BUILD_DIR startup|scroll|offline|all [screens_bench.py options]
#   BUILD_DIR: a Release build with vexo, vexo-feed-double and vexo-screens-floor built.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR startup|scroll|offline|all [options]}" && pwd)
shift
if [ -z "${VEXO_SCREENS_BENCH_NS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env VEXO_SCREENS_BENCH_NS=1 bash "$0" "$BUILD" "$@"
  else
    exec unshare --net --map-root-user -- env VEXO_SCREENS_BENCH_NS=1 bash "$0" "$BUILD" "$@"
  fi
fi
ip link set lo up
# Qt's runtime folder, so its warning does not land in every run's log.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/vexo-screens-xdg-XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
exec python3 -B "$HERE/screens_bench.py" "${1:?say startup, scroll, offline or all}" --build "$BUILD" "${@:2}"
