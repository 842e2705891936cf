# Shared start of the end-to-end scripts, sourced after NAME (the script's short name) is set:
# re-runs the script in a network namespace of its own when started as root (else, outside a
# private namespace, exit 77, skipped), brings loopback up, makes the work folder W, and gives PIDS (killed at exit),
# fail MESSAGE (prints the tail of every log in W and exits 1) and KEEP=1 to keep W.
# Call: e2e_start "$0" "$@"
e2e_start() {
  local script=$1
  shift
  # Each run gets a namespace of its own: the doubles listen on fixed loopback ports, and runs
  # side by side (ctest -j) would otherwise take each other's ports and traffic.
  if [ "$(id -u)" = 0 ] && [ -z "${VEXO_SWARM_NS:-}" ]; then
    exec unshare --net -- env VEXO_SWARM_NS=1 bash "$script" "$@"
  fi
  if [ "$(ip -o link show | awk -F": " '{print $2}' | tr -d '\n')" != "lo" ]; then
    echo "$NAME: not in a private network namespace; skipped"
    exit 77
  fi
  ip link set lo up
  W=$(mktemp -d "/tmp/vexo-$NAME.XXXXXX")
  PIDS=()
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  if [ "${KEEP:-}" = "" ]; then rm -rf "$W"; else echo "$NAME: files kept in $W"; fi
}
fail() {
  echo "$NAME: FAIL: $*"
  for f in "$W"/*.log; do echo "---- $f"; tr '\r' '\n' < "$f" | grep -v '^ *[0-9.]* %' | tail -n 15; done
  exit 1
}

# Kills PID (its whole process, nothing said on the wire) once LOG's last progress line reads
# at least LOW and below HIGH percent; KILLED_AT holds that percent. Fails when the process ended
# first or was not caught within about 150 s.
e2e_kill_between() {
  local log=$1 pid=$2 low=$3 high=$4 pct
  for _ in $(seq 7500); do
    pct=$(tr '\r' '\n' < "$log" 2>/dev/null | grep -o '^ *[0-9.]* %' | tail -n 1 | tr -d ' %')
    if [ -n "$pct" ] && awk "BEGIN{exit !($pct >= $low && $pct < $high)}"; then
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      KILLED_AT=$pct
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# Fails unless each fetcher NAME reported in NAME.out one path per film, in order, each
# byte-identical to f1.bin, f2.bin, ... (COUNT films).
# Call: e2e_check_films COUNT NAME...
e2e_check_films() {
  local count=$1 n i path
  shift
  for n in "$@"; do
    [ "$(wc -l < "$n.out")" = "$count" ] || fail "$n did not report $count complete films"
    i=1
    while read -r path; do
      cmp -s "f$i.bin" "$path" || fail "$n: $path differs from f$i.bin"
      i=$((i + 1))
    done < "$n.out"
  done
}
