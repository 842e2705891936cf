#!/usr/bin/env python3
"""Runs the idle comparison (called by idle.sh inside a private network namespace): for each round,
each subject alone (order rotating per round): start it, let it settle, then sample its CPU time and
its threads' context switches over a fixed window. Prints each run, then median [min..max]."""
import base64, os, re, signal, statistics, subprocess, sys, time

ROOT, BUILD, WORK, LTPY = sys.argv[1:5]
PEER = os.path.join(BUILD, "apps/vexo-peer/vexo-peer")
CLIENT = os.path.join(BUILD, "apps/vexo/vexo")
# VEXO_IDLE_BASE: a second build whose vexo-peer and vexo run in the same rounds (before and after).
BASE = os.environ.get("VEXO_IDLE_BASE", "")
TRACKER = os.path.join(BUILD, "tests/doubles/tracker/vexo-tracker-double")
QUERY = os.path.join(BUILD, "tests/doubles/query/vexo-query-double")
FEED = os.path.join(BUILD, "tests/doubles/feed/vexo-feed-double")
NAT = os.path.join(BUILD, "tests/doubles/nat/vexo-nat-double")
FIXTURES = os.path.join(ROOT, "tests/doubles/feed/fixtures")
LT = os.path.join(ROOT, "bench/peer/lt_peer.py")
FILM = os.path.join(WORK, "film.bin")
SECONDS = float(os.environ.get("VEXO_IDLE_SECONDS", "30"))
SETTLE = float(os.environ.get("VEXO_IDLE_SETTLE", "5"))
ROUNDS = int(os.environ.get("VEXO_IDLE_ROUNDS", "3"))
ONLY = [s for s in os.environ.get("VEXO_IDLE_ONLY", "peer,client,lt").split(",") if s]
THREADS = os.environ.get("VEXO_IDLE_THREADS", "") == "1"
CLIENT_SERVICES = os.environ.get("VEXO_IDLE_CLIENT_SERVICES", "1") != "0"
TCK = os.sysconf("SC_CLK_TCK")


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TCK


def run_ns(pid):
    """Time on a CPU in ns per live thread (tid -> ns), the scheduler's own count: the tick-based
    figure above moves in steps of 10 ms, a sixth of a 30 s run's whole budget."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f: out[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile
    return out


def run_ms(before, after):
    """Run time in the window: threads alive at both ends by their difference, threads started
    meanwhile in full; a thread that ended meanwhile is not counted."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e6


def switches(pid):
    """Context switches per thread (tid -> (name, count)) of a live process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f: name = f.read().strip()
            n = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
            out[tid] = (name, n)
        except OSError:
            pass  # the thread ended meanwhile
    return out


def measure(pid):
    time.sleep(SETTLE)
    s0, c0, n0, t0 = switches(pid), cpu_s(pid), run_ns(pid), time.monotonic()
    time.sleep(SECONDS)
    s1, c1, n1, t1 = switches(pid), cpu_s(pid), run_ns(pid), time.monotonic()
    wall = t1 - t0
    per_thread = {}
    for tid, (name, n) in s1.items():
        d = n - s0.get(tid, (name, 0))[1]
        key = f"{name}/{tid}"
        ran = (n1.get(tid, 0) - n0.get(tid, 0)) / 1e6
        w, r = per_thread.get(key, (0, 0))
        per_thread[key] = (w + d, r + ran)
    total = sum(w for w, _ in per_thread.values())
    return {"cpu_ms_per_min": (c1 - c0) * 1000 * 60 / wall, "wakeups_per_s": total / wall,
            "sched_ms_per_min": run_ms(n0, n1) * 60 / wall,
            "threads": {k: (w / wall, r * 60 / wall) for k, (w, r) in per_thread.items()}}


def stop(procs):
    for p in procs:
        if p.poll() is None: p.send_signal(signal.SIGTERM)
    for p in procs:
        try: p.wait(10)
        except subprocess.TimeoutExpired: p.kill(); p.wait()


def wait_line(p, what, timeout=120):
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        line = p.stdout.readline()
        if not line: break
        if what(line): return line
    raise SystemExit(f"idle: no start-up line from {p.args[0]}")


def query_double():
    return subprocess.Popen([QUERY, "--ip", "127.0.0.1", "--port", "1863", "--port", "1865", "--fallback-port", "0",
                             "--trackers", "127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_peer(build=BUILD):
    peer = os.path.join(build, "apps/vexo-peer/vexo-peer")
    w = os.path.join(WORK, "peer")
    subprocess.run(["rm", "-rf", w]); os.makedirs(w)
    procs = [query_double()]
    try:
        common = ["--query", "127.0.0.1:1865", "--tracker-fallback-port", "0", "--query-fallback-port", "0", "--quiet"]
        seed = subprocess.Popen([peer, *common, "--config", f"{w}/config", "--cache", f"{w}/cache", "--uid", "4001",
                                 "--bind", "127.0.0.2", "--port", "7001", "seed", FILM],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(seed)
        link = wait_line(seed, lambda l: l.startswith("vxfilm://")).strip()
        hexid = base64.b32decode(re.search(r"hashid=([A-Z2-7]+)", link).group(1)).hex()
        peerid = subprocess.run([PEER, "--uid", "4001", "peerid"], capture_output=True, text=True).stdout.strip()
        procs.append(subprocess.Popen([TRACKER, "--ip", "127.0.0.1", "--port", "8080", "--fallback-port", "0",
                                       "--seed", f"{hexid},{peerid},127.0.0.2,7001"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        return measure(seed.pid)
    finally:
        stop(procs)


def run_client(build=BUILD):
    w = os.path.join(WORK, "client")
    subprocess.run(["rm", "-rf", w]); os.makedirs(w)
    procs = [query_double()]
    try:
        if CLIENT_SERVICES:
            # The tracker the query double names and the NAT-test servers (STUN on two addresses,
            # channel reservation): without them the client is not at rest but retrying servers
            # that refuse it.
            procs.append(subprocess.Popen([TRACKER, "--ip", "127.0.0.1", "--port", "8080", "--fallback-port", "0"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            procs.append(subprocess.Popen([NAT, "--ip", "127.0.0.1", "--ip2", "127.0.0.2"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        feed = subprocess.Popen([FEED, "--fixtures", FIXTURES, "--bind", "127.0.0.1", "--port", "8090", "--log",
                                 os.path.join(w, "feed.log")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        procs.append(feed)
        wait_line(feed, lambda l: "listening" in l)
        sets = ["VexoCatalogueHost=127.0.0.1:8090", "VexoQueryServer=127.0.0.1:1865", "VexoRegServer=127.0.0.1:1865",
                "VexoStunServer=127.0.0.1", "VexoStatServer=127.0.0.1", "VexoCookieDomain=127.0.0.1",
                "VexoImageHost=127.0.0.1:8090", "VexoSearchHost=127.0.0.1:8090", "VexoReachability=wifi"]
        args = [os.path.join(build, "apps/vexo/vexo"), "--offscreen", "--quit-after", str(int(SETTLE + SECONDS + 60))]
        for s in sets: args += ["--set", s]
        env = dict(os.environ, VEXO_HOME=os.path.join(w, "home"), QT_QPA_PLATFORM="offscreen")
        client = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(client)
        return measure(client.pid)
    finally:
        stop(procs)


def run_lt():
    torrent = os.path.join(WORK, "film.torrent")
    if not os.path.exists(torrent):
        subprocess.run([LTPY, LT, "make", FILM, torrent], check=True)
    seed = subprocess.Popen([LTPY, LT, "seed", torrent, WORK, "127.0.0.3", "6881"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        wait_line(seed, lambda l: l.startswith("seeding"))
        return measure(seed.pid)
    finally:
        stop([seed])


def run_floor():
    """The client's wake-up pattern with no work behind it (bench/idle/floor.cpp): the part of the
    client's figures that the kernel charges for its wake-ups alone."""
    floor = subprocess.Popen([os.path.join(BUILD, "bench/vexo-idle-floor")], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    try:
        wait_line(floor, lambda l: l.startswith("floor"))
        return measure(floor.pid)
    finally:
        stop([floor])


SUBJECTS = {"peer": ("vexo-peer seed", run_peer), "client": ("vexo --offscreen", run_client),
            "lt": ("libtorrent seed", run_lt), "floor": ("wake-ups only", run_floor)}
if BASE:
    SUBJECTS["peer-base"] = ("vexo-peer (base)", lambda: run_peer(BASE))
    SUBJECTS["client-base"] = ("vexo (base)", lambda: run_client(BASE))


def summary(xs):
    return f"{statistics.median(xs):9.1f} [{min(xs):.1f}..{max(xs):.1f}]"


def main():
    order = [s for s in SUBJECTS if s in ONLY or (s.endswith("-base") and s[:-5] in ONLY)]
    results = {s: [] for s in order}
    print(f"== idle for {SECONDS:.0f} s after {SETTLE:.0f} s settling, {ROUNDS} rounds", flush=True)
    for r in range(ROUNDS):
        rot = order[r % len(order):] + order[:r % len(order)]
        for s in rot:
            name, fn = SUBJECTS[s]
            m = fn()
            results[s].append(m)
            print(f"round {r + 1} {name:18s} cpu {m['cpu_ms_per_min']:8.1f} ms/min  wake-ups {m['wakeups_per_s']:7.1f}/s"
                  f"  run time {m['sched_ms_per_min']:7.1f} ms/min", flush=True)
            if THREADS:
                for t, (wakes, ran) in sorted(m["threads"].items(), key=lambda kv: -kv[1][0]):
                    if wakes >= 0.05 or ran >= 0.5: print(f"      {t:18s} {wakes:7.1f}/s  run time {ran:7.1f} ms/min")
    print("== median [min..max]")
    print(f"{'':18s} {'CPU ms per minute':>26s} {'wake-ups per second':>26s} {'run time ms per minute':>26s}")
    for s in order:
        xs = results[s]
        print(f"{SUBJECTS[s][0]:18s} {summary([m['cpu_ms_per_min'] for m in xs]):>26s} "
              f"{summary([m['wakeups_per_s'] for m in xs]):>26s} {summary([m['sched_ms_per_min'] for m in xs]):>26s}")


if __name__ == "__main__":
    main()
