#!/usr/bin/env python3
"""Runs the vexo-peer / libtorrent comparison (called by compare.sh inside a private network
namespace): for each round and each fan-out, one fresh seed of each tool and N fetchers that
start on the same wall-clock instant; the two tools alternate which goes first. Every fetched
file is compared with the original. Prints each run, then median [min..max] per figure."""
import filecmp, os, re, shlex, signal, statistics, subprocess, sys, threading, time

ROOT, BUILD, WORK, MB, ROUNDS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
FANOUTS = [int(x) for x in sys.argv[6].split(",")]
LTPY = sys.argv[7]
HERE = os.path.join(ROOT, "bench", "peer")
PEER = os.path.join(BUILD, "apps/vexo-peer/vexo-peer")
TRACKER = os.path.join(BUILD, "tests/doubles/tracker/vexo-tracker-double")
QUERY = os.path.join(BUILD, "tests/doubles/query/vexo-query-double")
FILM = os.path.join(WORK, "film.bin")
FIG = re.compile(r"figures: (.*)")


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_mem(pid):
    rss = hwm = 0.0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"): rss = int(line.split()[1]) / 1024
            if line.startswith("VmHWM:"): hwm = int(line.split()[1]) / 1024
    return rss, hwm


def stop(procs):
    for p in procs:
        # A wrapped seed (a profiler) is stopped with SIGINT so the wrapper writes its report.
        if p.poll() is None: p.send_signal(signal.SIGINT if SEED_WRAP else signal.SIGTERM)
    for p in procs:
        try: p.wait(10)
        except subprocess.TimeoutExpired: p.kill(); p.wait()


def wait_line(p, what, timeout=600):
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        line = p.stdout.readline()
        if not line: break
        if what(line): return line
    raise SystemExit(f"compare: no start-up line from {p.args[0]}")


def read_err(p, into):
    # Each stderr line with the wall-clock time it arrived: a fetcher prints its figures line the
    # moment it completes, so every tool's time is read on this one clock.
    for line in p.stderr:
        into.append((time.time(), line))


class LinkBuffers(threading.Thread):
    """Samples the send and receive buffers the kernel gives the data links of a run while its
    fetchers run (ss's rb and tb, the largest seen per side and protocol): the seed's links to
    the fetchers and the fetchers' links, not the listening sockets nor the doubles' links.
    Autotuned TCP buffers grow with the transfer, so the largest sample is the one shown."""

    def __init__(self, proto, seed_ip, fetcher_ips):
        super().__init__(daemon=True)
        self.proto = proto
        self.sides = {seed_ip: "seed", **{ip: "fetchers" for ip in fetcher_ips}}
        self.seen = {}
        self.done = threading.Event()

    def sample(self):
        try:
            out = subprocess.run(["ss", "-tuanmOH"], capture_output=True, text=True, timeout=5).stdout
        except (OSError, subprocess.TimeoutExpired):
            return
        for line in out.splitlines():
            f = line.split()
            if len(f) < 6: continue
            proto, state, local, peer = f[0], f[1], f[4], f[5]
            # A socket bound to a device shows it after the address ("127.0.0.3%lo:6881").
            side = self.sides.get(local.rsplit(":", 1)[0].split("%")[0])
            if not side or proto != self.proto or state == "LISTEN" or peer.startswith("127.0.0.1:"): continue
            if proto == "tcp" and state != "ESTAB": continue
            m = re.search(r"skmem:\(r\d+,rb(\d+),t\d+,tb(\d+)", line)
            if not m: continue
            key = (side, proto)
            rb, tb, links = self.seen.get(key, (0, 0, set()))
            links.add((local, peer))
            self.seen[key] = (max(rb, int(m.group(1))), max(tb, int(m.group(2))), links)

    def run(self):
        while not self.done.is_set():
            self.sample()
            self.done.wait(0.25)

    def stop(self):
        self.done.set()
        self.join(10)

    def text(self):
        return "; ".join(f"{side} {proto} ({len(links)} sockets) rb up to {rb // 1024} KiB tb up to {tb // 1024} KiB"
                         for (side, proto), (rb, tb, links) in sorted(self.seen.items())) or "none seen"


def run_fetchers(cmds, seed_pid, links=None):
    start_ms = int(time.time() * 1000) + 1500
    c0 = None
    ps = [subprocess.Popen(c(start_ms), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for c in cmds]
    errs = [[] for _ in ps]
    readers = [threading.Thread(target=read_err, args=(p, e), daemon=True) for p, e in zip(ps, errs)]
    for t in readers: t.start()
    time.sleep(max(0.0, start_ms / 1000 - time.time()))
    c0 = proc_cpu(seed_pid)
    if links: links.start()
    outs = []
    for p, e, t in zip(ps, errs, readers):
        out = p.stdout.read()
        p.wait(timeout=1200)
        t.join(10)
        err = "".join(line for _, line in e)
        at = [ts for ts, line in e if FIG.search(line)]
        m = FIG.search(err)
        if not m: raise SystemExit(f"compare: no figures line from {' '.join(p.args[:3])} (exit {p.returncode}): "
                                   f"{err[-400:]} {out[-400:]}")
        f = dict(kv.split("=") for kv in m.group(1).split())
        f = {k: float(v) for k, v in f.items()}
        # Times from the common start: the tool's own clock starts when it got going, which a
        # late start-up would hide; its first-bytes time moves by the same amount.
        common = at[0] - start_ms / 1000
        if f["status"] == 0:
            if f["first_ms"] >= 0: f["first_ms"] += max(0.0, common - f["total_s"]) * 1000
            f["total_s"] = common
        f["out"] = out
        f["err"] = err
        outs.append(f)
    seed_cpu = proc_cpu(seed_pid) - c0
    if links: links.stop()
    rss, hwm = proc_mem(seed_pid)
    return outs, seed_cpu, rss, hwm


SHOWN = set()


def show_bufs(name, links):
    # Once per tool, transport and fan-out: later rounds run on the same terms.
    if name in SHOWN: return
    SHOWN.add(name)
    print(f"  {name} data links: {links.text()}", flush=True)


def vexo_run(n, udp=False, depth=0, peer=None):
    PEER = peer or globals()["PEER"]
    w = os.path.join(WORK, "vexo")
    subprocess.run(["rm", "-rf", w]); os.makedirs(w)
    procs = []
    try:
        procs.append(subprocess.Popen([QUERY, "--ip", "127.0.0.1", "--port", "1863", "--port", "1865", "--fallback-port",
                                       "0", "--trackers", "127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        common = ["--query", "127.0.0.1:1865", "--tracker-fallback-port", "0", "--query-fallback-port", "0", "--quiet"]
        if udp: common.append("--udx")
        seed = subprocess.Popen([*SEED_WRAP, PEER, *common, "--config", f"{w}/s/config", "--cache", f"{w}/s/cache", "--uid", "4001",
                                 "--bind", "127.0.0.2", "--port", "7001", "seed", FILM],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(seed)
        link = wait_line(seed, lambda l: l.startswith("vxfilm://")).strip()
        b32 = re.search(r"hashid=([A-Z2-7]+)", link).group(1)
        import base64
        hexid = base64.b32decode(b32).hex()
        peerid = subprocess.run([PEER, *(["--udx"] if udp else []), "--uid", "4001", "peerid"], capture_output=True, text=True).stdout.strip()
        # Over reliable UDP the fetchers are listed with a public NAT type, so they link to each
        # other directly as well.
        nat = ["--announcer-nat", "1"] if udp else []
        procs.append(subprocess.Popen([TRACKER, "--ip", "127.0.0.1", "--port", "8080", "--fallback-port", "0", *nat,
                                       "--seed", f"{hexid},{peerid},127.0.0.2,7001"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        time.sleep(0.3)
        if depth:
            # The fetchers keep this many requests open to a fast peer (custom.ini max_req_depth).
            for i in range(1, n + 1):
                os.makedirs(f"{w}/f{i}/config", exist_ok=True)
                with open(f"{w}/f{i}/config/custom.ini", "w") as f:
                    f.write(f"[zorel]\nmax_req_depth={depth}\n")
        cmds = [(lambda i: lambda t: [*FETCH_WRAP, PEER, *common, "--config", f"{w}/f{i}/config", "--cache", f"{w}/f{i}/cache",
                                      "--uid", str(5000 + i), "--bind", f"127.0.0.{20 + i}", "--timeout", "900",
                                      "--figures", *(["--stats"] if STATS else []), "--start-at", str(t), "get",
                                      link])(i) for i in range(1, n + 1)]
        links = LinkBuffers("udp" if udp else "tcp", "127.0.0.2", [f"127.0.0.{20 + i}" for i in range(1, n + 1)])
        outs, seed_cpu, rss, hwm = run_fetchers(cmds, seed.pid, links)
        show_bufs(f"{'vexo-udx' if udp else 'vexo'}{' (base build)' if peer else ''} 1->{n}", links)
        for f in outs:
            path = f["out"].strip().splitlines()[-1] if f["out"].strip() else ""
            f["ok"] = f["status"] == 0 and path and filecmp.cmp(path, FILM, shallow=False)
        return outs, seed_cpu, rss, hwm
    finally:
        stop(procs)


def lt_run(n, udp=False):
    os.environ["VEXO_LT_UTP"] = "1" if udp else "0"
    w = os.path.join(WORK, "lt")
    subprocess.run(["rm", "-rf", w]); os.makedirs(w)
    torrent = os.path.join(WORK, "film.torrent")
    procs = []
    try:
        seed = subprocess.Popen([LTPY, f"{HERE}/lt_peer.py", "seed", torrent, WORK, "127.0.0.3", "6881"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(seed)
        wait_line(seed, lambda l: l.startswith("seeding"))
        cmds = [(lambda i: lambda t: [LTPY, f"{HERE}/lt_peer.py", "get", torrent, f"{w}/f{i}", f"127.0.0.{40 + i}", str(t),
                                      "127.0.0.3:6881"])(i) for i in range(1, n + 1)]
        links = LinkBuffers("udp" if udp else "tcp", "127.0.0.3", [f"127.0.0.{40 + i}" for i in range(1, n + 1)])
        outs, seed_cpu, rss, hwm = run_fetchers(cmds, seed.pid, links)
        show_bufs(f"{'lt-utp' if udp else 'libtorrent'} 1->{n}", links)
        for i, f in enumerate(outs, 1):
            f["ok"] = f["status"] == 0 and filecmp.cmp(f"{w}/f{i}/film.bin", FILM, shallow=False)
        return outs, seed_cpu, rss, hwm
    finally:
        stop(procs)


def summary(xs):
    return f"{statistics.median(xs):8.2f} [{min(xs):.2f}..{max(xs):.2f}]"


# Transports compared: "tcp" (vexo's TCP links, libtorrent over TCP) and "udp" (vexo's reliable-UDP
# streams, libtorrent over uTP); VEXO_BENCH_TRANSPORTS chooses ("tcp,udp" by default).
TRANSPORTS = [t for t in os.environ.get("VEXO_BENCH_TRANSPORTS", "tcp,udp").split(",") if t in ("tcp", "udp")]
NAMES = {("vexo", "tcp"): "vexo", ("lt", "tcp"): "libtorrent", ("vexo", "udp"): "vexo-udx", ("lt", "udp"): "lt-utp"}
# VEXO_BENCH_DEPTH=N adds, for each transport, a run of vexo whose fetchers keep N requests open
# to a fast peer (the max_req_depth setting; the default run keeps the built-in 6).
DEPTH = int(os.environ.get("VEXO_BENCH_DEPTH", "0") or 0)
# VEXO_BENCH_ONLY_VEXO=1 leaves libtorrent out (quick runs while tuning); VEXO_BENCH_SEED_WRAP and
# VEXO_BENCH_FETCH_WRAP prefix the seed's and the fetchers' command lines (e.g. "perf stat -o FILE").
ONLY_VEXO = os.environ.get("VEXO_BENCH_ONLY_VEXO", "") == "1"
SEED_WRAP = shlex.split(os.environ.get("VEXO_BENCH_SEED_WRAP", ""))
FETCH_WRAP = shlex.split(os.environ.get("VEXO_BENCH_FETCH_WRAP", ""))
DEPTH_NAMES = {"tcp": f"vexo-d{DEPTH}", "udp": f"vexo-udx-d{DEPTH}"}
# VEXO_BENCH_BASE=BUILD_DIR adds, for each transport, a run of that build's vexo-peer (the same
# doubles and terms), so an earlier build is measured beside this one in the same session.
BASE = os.environ.get("VEXO_BENCH_BASE", "")
BASE_PEER = os.path.join(os.path.realpath(BASE), "apps/vexo-peer/vexo-peer") if BASE else ""
BASE_NAMES = {"tcp": "vexo-base", "udp": "vexo-udx-base"}
if BASE and not os.access(BASE_PEER, os.X_OK): raise SystemExit(f"compare: {BASE_PEER} missing")
# VEXO_BENCH_STATS=1 runs vexo's fetchers with --stats and prints each one's transport counters
# (sends, acknowledgements, sleeps, wake-ups, context switches) under its run's line.
STATS = os.environ.get("VEXO_BENCH_STATS", "") == "1"


def main():
    subprocess.run([LTPY, f"{HERE}/lt_peer.py", "make", FILM, os.path.join(WORK, "film.torrent")], check=True)
    results = {}
    bad = 0
    for r in range(ROUNDS):
        for n in FANOUTS:
            order = []
            for t in TRANSPORTS:
                pair = [(NAMES[("vexo", t)], vexo_run, t == "udp"), (NAMES[("lt", t)], lt_run, t == "udp")]
                if ONLY_VEXO: pair.pop()
                if DEPTH:
                    pair.insert(1, (DEPTH_NAMES[t], lambda n, udp: vexo_run(n, udp, DEPTH), t == "udp"))
                if BASE:
                    pair.insert(1, (BASE_NAMES[t], lambda n, udp: vexo_run(n, udp, peer=BASE_PEER), t == "udp"))
                if r % 2: pair.reverse()
                order += pair
            for name, fn, udp in order:
                outs, seed_cpu, rss, hwm = fn(n, udp)
                row = {"total_s": max(f["total_s"] for f in outs),
                       "first_ms": statistics.mean(f["first_ms"] for f in outs),
                       "fetch_cpu_s": statistics.mean(f["cpu_s"] for f in outs),
                       "fetch_rss_mib": max(f["peak_rss_mib"] for f in outs),
                       "seed_cpu_s": seed_cpu, "seed_rss_mib": rss, "seed_peak_rss_mib": hwm}
                ok = all(f["ok"] for f in outs)
                bad += 0 if ok else 1
                print(f"round {r + 1} {name:10s} 1->{n}: " + "  ".join(f"{k} {v:.2f}" for k, v in row.items())
                      + ("" if ok else "  FETCHED FILE DIFFERS OR FAILED"), flush=True)
                if STATS and fn is not lt_run:
                    for i, f in enumerate(outs):
                        line = next((l for l in f["err"].splitlines() if l.startswith("udx:")), "udx: none")
                        print(f"  fetcher {i + 1} {line}", flush=True)
                if ok:
                    results.setdefault((name, n), []).append(row)
    print(f"\n{MB} MiB film, {ROUNDS} rounds, median [min..max]; total_s is the last fetcher's, "
          "first_ms and fetch_cpu_s the fetchers' mean")
    for n, t in ((n, t) for n in FANOUTS for t in TRANSPORTS):
        for name in (NAMES[("vexo", t)], *([DEPTH_NAMES[t]] if DEPTH else []), *([BASE_NAMES[t]] if BASE else []),
                     NAMES[("lt", t)]):
            rows = results.get((name, n), [])
            if not rows: print(f"{name:10s} 1->{n}: no complete run"); continue
            print(f"{name:10s} 1->{n}: " + "  ".join(f"{k} {summary([x[k] for x in rows])}" for k in rows[0]))
        v, l = results.get((NAMES[("vexo", t)], n)), results.get((NAMES[("lt", t)], n))
        if v and l:
            for k in ("total_s", "fetch_cpu_s", "seed_cpu_s"):
                print(f"  1->{n} {k} {NAMES[('vexo', t)]}/{NAMES[('lt', t)]}: "
                      f"{statistics.median(x[k] for x in v) / statistics.median(x[k] for x in l):.2f}")
        for extra in ([DEPTH_NAMES[t]] if DEPTH else []) + ([BASE_NAMES[t]] if BASE else []):
            d = results.get((extra, n))
            if d and l:
                for k in ("total_s", "fetch_cpu_s", "seed_cpu_s"):
                    print(f"  1->{n} {k} {extra}/{NAMES[('lt', t)]}: "
                          f"{statistics.median(x[k] for x in d) / statistics.median(x[k] for x in l):.2f}")
    sys.exit(1 if bad else 0)


main()
