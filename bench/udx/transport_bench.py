#!/usr/bin/env python3
"""Side-by-side transport benchmark: goodput, CPU seconds per GB (both ends) and peak resident
memory of vexo reliable UDP (1 and 4 streams on one link; its default congestion control,
method 0, the bandwidth-estimating method 1 as vexo1m1/vexo4m1 and the delay-based method 2 as
vexo1m2/vexo4m2), UDT4 (libudt, its defaults; 1 and 4
connections) and kernel TCP (cubic and bbr; 1 and 4 connections), over loopback in a network
namespace of its own:
  direct   no impairment (loopback MTU as it comes);
  nfq      every packet, TCP and UDP alike, through an NFQUEUE stage with seeded loss and delay
           (iptables-legacy INPUT rule on lo, loopback MTU 1500);
  relay    the UDP stacks through the seeded userspace relay (vexo-relay).
Loss and delay apply in each direction, so a delay of 20 ms makes a round trip of about 41 ms.
Goodput counts the bytes that arrive within the measuring time from the first one (the sender
sends for that long), every byte checked against the pattern; CPU is the user and system time of
both processes for the whole run. Every configuration runs once per round, rounds interleave all
of them, and the table shows median [min..max] over the rounds.

Usage: bench/udx/transport_bench.py [--build DIR] [--rounds N] [--seconds S] [--modes direct,nfq,relay]
       [--losses 0,1,5] [--delays 0,20,100] [--stacks vexo1,vexo4,vexo1m2,vexo4m2,udt1,udt4,cubic1,...]
Needs root (a network namespace, iptables-legacy, NFQUEUE), a release build of
vexo-transport-bench, vexo-nfq-impair and vexo-relay. A benchmark, not a test."""
import argparse, os, re, shutil, statistics, subprocess, sys, threading, time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STACKS = {
    "vexo1": ("vexo", 1, []), "vexo4": ("vexo", 4, []),
    "vexo1m1": ("vexo", 1, ["--method", "1"]), "vexo4m1": ("vexo", 4, ["--method", "1"]),
    "vexo1m2": ("vexo", 1, ["--method", "2"]), "vexo4m2": ("vexo", 4, ["--method", "2"]),
    "udt1": ("udt", 1, []), "udt4": ("udt", 4, []),
    "cubic1": ("tcp", 1, ["--cc", "cubic"]), "cubic4": ("tcp", 4, ["--cc", "cubic"]),
    "bbr1": ("tcp", 1, ["--cc", "bbr"]), "bbr4": ("tcp", 4, ["--cc", "bbr"]),
}
UDP_STACKS = {"vexo", "udt"}
RECV = ("127.0.0.1", 9000)
RELAY = ("127.0.0.3", 9100)


def sh(*cmd, check=True):
    r = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {r.stdout.strip()}")
    return r.stdout


def parse(out):
    m = re.search(r"RESULT (.*)", out)
    return dict(kv.split("=") for kv in m.group(1).split()) if m else None


class Impairment:
    """One row's network: nothing, an NFQUEUE stage or the userspace relay."""

    def __init__(self, build, mode, loss, delay, seed):
        self.build, self.mode, self.loss, self.delay, self.seed = build, mode, loss, delay, seed
        self.proc = None

    def name(self):
        return "direct" if self.mode == "direct" else f"{self.mode} {self.loss}% {self.delay}ms"

    def __enter__(self):
        if self.mode == "nfq":
            sh("ip", "link", "set", "lo", "mtu", "1500")
            for proto in ("tcp", "udp"):
                # On the receiving side of loopback: held packets no longer count against the
                # sending socket (TCP small queues would otherwise throttle TCP by itself).
                sh("iptables-legacy", "-A", "INPUT", "-i", "lo", "-p", proto, "-j", "NFQUEUE", "--queue-num", "7")
            self.proc = subprocess.Popen(
                [f"{self.build}/bench/udx/vexo-nfq-impair", "--queue", "7", "--loss", str(self.loss / 100.0),
                 "--delay", str(self.delay), "--seed", str(self.seed)],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.proc.stdout.readline()  # "ready"
        elif self.mode == "relay":
            self.proc = subprocess.Popen(
                [f"{self.build}/tests/doubles/relay/vexo-relay", "--listen", f"{RELAY[0]}:{RELAY[1]}",
                 "--target", f"{RECV[0]}:{RECV[1]}", "--seed", str(self.seed),
                 "--loss", str(self.loss / 100.0), "--delay", str(self.delay)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
        if self.mode == "nfq":
            sh("iptables-legacy", "-F", "INPUT")
            sh("ip", "link", "set", "lo", "mtu", "65536")

    def target(self):
        return RELAY if self.mode == "relay" else RECV


def measure(build, imp, key, seconds):
    stack, streams, extra = STACKS[key]
    exe = f"{build}/bench/udx/vexo-transport-bench"
    common = ["--stack", stack, "--streams", str(streams), "--seconds", str(seconds)] + extra
    rx = subprocess.Popen([exe, "--role", "recv", "--bind", f"{RECV[0]}:{RECV[1]}"] + common,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(0.3)
    host, port = imp.target()
    tx = subprocess.Popen([exe, "--role", "send", "--bind", "127.0.0.1:0", "--peer", f"{host}:{port}"] + common,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    tx_out = tx.stdout.read()
    _, tx_status, tx_ru = os.wait4(tx.pid, 0)
    # A receiver still waiting well after its sender ended (a connection that never came up
    # through the impairment) is ended, and the run counts as failed.
    timer = threading.Timer(seconds + 20, rx.kill)
    timer.start()
    rx_out = rx.stdout.read()
    _, rx_status, rx_ru = os.wait4(rx.pid, 0)
    timer.cancel()
    t, r = parse(tx_out), parse(rx_out)
    if not t or not r:
        return None, f"no result (sender {tx_status}, receiver {rx_status})"
    # The receiver counts the bytes that arrived, each checked, within the measuring time from
    # the first one; the sender stops sending about when that time ends.
    got, seconds_rx = int(r["bytes"]), float(r["seconds"])
    intact = r["ok"] == "1" and t["ok"] == "1" and 0 < got <= int(t["bytes"])
    if not intact:
        return None, f"transfer not intact: sent {t['bytes']} received {got} ok {t['ok']}/{r['ok']}"
    cpu = tx_ru.ru_utime + tx_ru.ru_stime + rx_ru.ru_utime + rx_ru.ru_stime
    return {
        "mbps": got / seconds_rx / 1e6 if seconds_rx > 0 else 0.0,
        "cpu_per_gb": cpu / (got / 1e9),
        "rss_mib": max(tx_ru.ru_maxrss, rx_ru.ru_maxrss) / 1024.0,
        "rtt": int(t.get("min_rtt_ms", "-1")),
    }, None


def fmt(values, unit_fmt):
    if not values:
        return "-"
    med = statistics.median(values)
    return f"{unit_fmt(med)} [{unit_fmt(min(values))}..{unit_fmt(max(values))}]"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--modes", default="direct,nfq,relay")
    ap.add_argument("--losses", default="0,1,5")
    ap.add_argument("--delays", default="0,20,100")
    ap.add_argument("--stacks", default=",".join(STACKS))
    a = ap.parse_args()
    modes = a.modes.split(",")
    build = os.path.abspath(a.build)
    # What the chosen rows need, refused by name before anything runs.
    need = [f"{build}/bench/udx/vexo-transport-bench"]
    if "nfq" in modes: need.append(f"{build}/bench/udx/vexo-nfq-impair")
    if "relay" in modes: need.append(f"{build}/tests/doubles/relay/vexo-relay")
    for path in need:
        if not os.access(path, os.X_OK): raise SystemExit(f"transport_bench: {path} missing (build it first)")
    if "nfq" in modes and not shutil.which("iptables-legacy"):
        raise SystemExit("transport_bench: the nfq rows need iptables-legacy (apt-get install iptables)")
    if os.environ.get("VEXO_BENCH_NS") != "1":
        os.execvp("unshare", ["unshare", "--net", "--", "env", "VEXO_BENCH_NS=1", sys.executable] + sys.argv)
    sh("ip", "link", "set", "lo", "up")
    stacks = a.stacks.split(",")
    rows = []
    for mode in modes:
        if mode == "direct":
            rows.append(("direct", 0, 0))
        else:
            rows += [(mode, int(l), int(d)) for d in a.delays.split(",") for l in a.losses.split(",")]
    results = {}  # (row, stack) -> list of dicts
    errors = []
    for rnd in range(a.rounds):
        for ri, (mode, loss, delay) in enumerate(rows):
            # Longer runs where a window needs many round trips to open.
            seconds = a.seconds * (1 if delay < 20 else 2 if delay < 100 else 3)
            with Impairment(build, mode, loss, delay, seed=1000 * rnd + ri + 1) as imp:
                for key in stacks:
                    if mode == "relay" and STACKS[key][0] not in UDP_STACKS:
                        continue
                    res, err = measure(build, imp, key, seconds)
                    tag = f"round {rnd + 1} {imp.name()} {key}"
                    if err:
                        errors.append(f"{tag}: {err}")
                        print(f"{tag}: FAILED {err}", flush=True)
                    else:
                        results.setdefault((imp.name(), key), []).append(res)
                        print(f"{tag}: {res['mbps']:.1f} MB/s, {res['cpu_per_gb']:.2f} CPU s/GB, "
                              f"{res['rss_mib']:.1f} MiB", flush=True)
    print()
    print("goodput MB/s | CPU s per GB (both ends) | peak RSS MiB (larger end): median [min..max] over "
          f"{a.rounds} rounds")
    names = [Impairment(build, m, l, d, 0).name() for (m, l, d) in rows]
    for name in names:
        for key in stacks:
            vals = results.get((name, key))
            if vals is None:
                continue
            print(f"{name:<18} {key:<7} {fmt([v['mbps'] for v in vals], lambda x: f'{x:.1f}'):>28} | "
                  f"{fmt([v['cpu_per_gb'] for v in vals], lambda x: f'{x:.2f}'):>24} | "
                  f"{fmt([v['rss_mib'] for v in vals], lambda x: f'{x:.0f}'):>14}")
    # The targets.
    d_v, d_u = results.get(("direct", "vexo1")), results.get(("direct", "udt1"))
    if d_v and d_u:
        gv = statistics.median(v["mbps"] for v in d_v)
        gu = statistics.median(v["mbps"] for v in d_u)
        cv = statistics.median(v["cpu_per_gb"] for v in d_v)
        cu = statistics.median(v["cpu_per_gb"] for v in d_u)
        print(f"\ndirect, one stream: goodput {gv / gu:.2f}x UDT4's (target >= 1.5), CPU per GB "
              f"{cv / cu:.2f}x UDT4's (target <= 0.5), peak RSS {max(v['rss_mib'] for v in d_v):.0f} MiB (target < 64)")
    window_rate = 128 * 1266 / 0.041 / 1e6
    for mode, key in [(m, k) for m in ("relay", "nfq") for k in ("vexo1", "vexo1m1", "vexo1m2")]:
        v = results.get((f"{mode} 5% 20ms", key))
        if v:
            g = statistics.median(x["mbps"] for x in v)
            rtt = statistics.median(x["rtt"] for x in v)
            print(f"{mode} {key} 5% loss, 20 ms each way (min RTT {rtt} ms): {g:.2f} MB/s = "
                  f"{100 * g / window_rate:.0f}% of the 128-packet window's {window_rate:.2f} MB/s at 41 ms (target >= 90%)")
    if errors:
        print(f"\n{len(errors)} runs failed:")
        for e in errors:
            print("  " + e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
