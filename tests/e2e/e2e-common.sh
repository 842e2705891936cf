# Shared start of the end-to-end scripts, sourced after NAME (the script's short name) is set:
# re-runs the script in a network namespace of its own when started as root (else, outside a
# private namespace, exit 77, skipped), brings loopback up, makes the work folder W, and gives PIDS (killed at exit),
# fail MESSAGE (prints, for every log in W, the lines that say why a program failed and the log's
# tail, and exits 1) and KEEP=1 to keep W.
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
  # Only the programs of PIDS that still run as this shell's jobs: the number of one already waited
  # for may belong to another program by now, even to a test running beside this one (process
  # numbers come round again within minutes on a busy machine).
  local running p
  running=" $(jobs -pr | tr '\n' ' ') "
  for p in "${PIDS[@]}"; do [[ $running == *" $p "* ]] && kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do [[ $running == *" $p "* ]] && wait "$p" 2>/dev/null; done
  if [ "${KEEP:-}" = "" ]; then rm -rf "$W"; else echo "$NAME: files kept in $W"; fi
}
fail() {
  echo "$NAME: FAIL: $*"
  local f
  for f in "$W"/*.log; do
    echo "---- $f"
    # A program's own reason may stand far above the end (the client's failed script step is
    # followed by its whole view tree): those lines first, wherever they are.
    tr '\r' '\n' < "$f" | e2e_reasons | sed 's/^/  why: /'
    tr '\r' '\n' < "$f" | grep -v '^ *[0-9.]* %' | tail -n 15
  done
  exit 1
}
# The lines of a log (on standard input) that say why something failed: a script's failed step
# and its reason (the line after), a sanitizer's report and summary, a test's FAIL line. At most 20.
e2e_reasons() {
  grep -A1 -e 'script failed at ' -e 'ERROR: [A-Za-z]*Sanitizer' -e '^SUMMARY: ' -e ': FAIL: ' | grep -v '^--$' | head -n 20
}

# Starts the query double on 127.0.0.1 (ports 1863 and 1865, trackers at 127.0.0.1) with QUERY;
# its output goes to query.log.
e2e_query() {
  "$QUERY" --ip 127.0.0.1 --port 1863 --port 1865 --fallback-port 0 --trackers 127.0.0.1 --first-uid 9000 > query.log 2>&1 &
  PIDS+=($!)
}

# The info hash of a link (its base-32 hashid), in hex.
e2e_hex() {
  python3 -c 'import base64,sys;print(base64.b32decode(sys.argv[1]).hex())' "$(echo "$1" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')"
}

# One seeder of film.bin (PEER with COMMON: uid 4001 on 127.0.0.2:7001, folder s, seeder.log) and
# the tracker double (TRACKER on 127.0.0.1:8080, tracker.log) that lists it as the film's seed.
# Sets SEEDER (its process), LINK, HASH (the link's hashid) and HEX (the hash in hex).
e2e_seed_film() {
  "$PEER" "${COMMON[@]}" --config s/config --cache s/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
    seed film.bin > s.out 2> seeder.log &
  SEEDER=$!
  PIDS+=($SEEDER)
  for _ in $(seq 600); do [ -s s.out ] && break; sleep 0.1; done
  LINK=$(head -n 1 s.out)
  [ -n "$LINK" ] || fail "the seeder printed no link"
  HASH=$(echo "$LINK" | sed 's/.*hashid=\([A-Z2-7]*\).*/\1/')
  HEX=$(e2e_hex "$LINK")
  local ids
  ids=$("$PEER" --uid 4001 peerid)
  "$TRACKER" --ip 127.0.0.1 --port 8080 --fallback-port 0 --seed "$HEX,$ids,127.0.0.2,7001" > tracker.log 2>&1 &
  PIDS+=($!)
  sleep 0.3
}

# The start of a reliable-UDP run in W: traced peers, COMMON with --udx (and --encrypt when
# ENCRYPT is 1), and the first two films, f1.bin (1 byte) and f2.bin (262145 bytes).
# Call: e2e_udx_films ENCRYPT
e2e_udx_films() {
  export VEXO_PEER_TRACE=1
  COMMON=(--query 127.0.0.1:1865 --tracker-fallback-port 0 --query-fallback-port 0 --udx)
  if [ "$1" = 1 ]; then COMMON+=(--encrypt); fi
  cd "$W" || exit 1
  head -c 1 /dev/urandom > f1.bin
  head -c 262145 /dev/urandom > f2.bin
}

# Seed A of f1.bin, f2.bin and f3.bin over reliable UDP (PEER with COMMON: uid 4001 on
# 127.0.0.2:7001, folder a, seedA.log). Sets L1, L2, L3 (the films' links) and IDA (A's peer ids).
e2e_seed_three() {
  "$PEER" "${COMMON[@]}" --config a/config --cache a/cache --uid 4001 --bind 127.0.0.2 --port 7001 \
    seed f1.bin f2.bin f3.bin > a.out 2> seedA.log &
  PIDS+=($!)
  for _ in $(seq 300); do [ "$(wc -l < a.out)" -ge 3 ] && break; sleep 0.1; done
  [ "$(wc -l < a.out)" -ge 3 ] || fail "the seed printed no links"
  L1=$(sed -n 1p a.out) L2=$(sed -n 2p a.out) L3=$(sed -n 3p a.out)
  IDA=$("$PEER" --udx --uid 4001 peerid)
}

# Waits until PID runs PROGRAM (the shell's child has become it) with SIGTERM blocked, as
# vexo-hostile-peer does once running (it takes the signal as its stop): on a loaded machine a
# sanitized double can take longer to start than a whole fetch. Fails when it did not.
# Call: e2e_wait_blocking_term PID PROGRAM
e2e_wait_blocking_term() {
  local pid=$1 program=$2 blk i
  for ((i = 0; i < 600; i++)); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
      blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
      [ -n "$blk" ] && [ $((0x$blk & 0x4000)) != 0 ] && return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "$(basename "$program") did not start"
}

# Kills PID (its whole process, nothing said on the wire) once LOG's last progress line reads
# at least LOW and below HIGH percent (whole numbers); KILLED_AT holds that percent. Fails when
# the process ended first or was not caught within about 150 s. The loop turns every 20 ms with
# bash alone (no program started per turn), so it costs little on a small, loaded machine.
e2e_kill_between() {
  local log=$1 pid=$2 low=$3 high=$4 text whole nap i
  # The last "<spaces><number> %" at the start of a line (lines end in \r or \n).
  local re=$'(^|.*[\r\n]) *([0-9]+)(\\.[0-9]*)? %'
  # A read that can only time out: the pipe is open for writing too, by this shell.
  exec {nap}<> <(:)
  for ((i = 0; i < 7500; i++)); do
    text=
    [ -r "$log" ] && { IFS= read -r -d '' text < "$log" || true; }
    if [[ $text =~ $re ]]; then
      whole=$((10#${BASH_REMATCH[2]}))
      if [ "$whole" -ge "$low" ] && [ "$whole" -lt "$high" ]; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        KILLED_AT=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
        exec {nap}>&-
        return 0
      fi
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      exec {nap}>&-
      return 1
    fi
    read -r -t 0.02 -u "$nap" _ || true
  done
  exec {nap}>&-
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
