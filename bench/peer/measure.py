#!/usr/bin/env python3
"""Runs a command and prints one line: wall seconds, CPU seconds (user + system) and peak
resident memory (MiB) of that process, plus whatever 'first' and 'complete' figures in
milliseconds the command printed on its standard error."""
import os, re, subprocess, sys, time

def main():
    label, cmd = sys.argv[1], sys.argv[2:]
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    err = p.stderr.read().decode(errors="replace")
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    first = re.search(r"first \d+ bytes read after ([0-9.]+) ms", err)
    done = re.search(r"complete in ([0-9.]+) s", err)
    print(f"{label}: status {os.waitstatus_to_exitcode(status)}  "
          f"first512KiB {float(first.group(1)) if first else float('nan'):.1f} ms  "
          f"total {float(done.group(1)) if done else float('nan'):.2f} s  wall {wall:.2f} s  "
          f"cpu {ru.ru_utime + ru.ru_stime:.2f} s  peakmem {ru.ru_maxrss / 1024:.1f} MiB", flush=True)

main()
