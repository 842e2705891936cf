#!/usr/bin/env python3
"""Watches the loopback interface (raw packet socket, root in a private network namespace)
and counts TCP payload bytes and the places where any of the given byte patterns shows in
clear, per direction of each TCP connection (a pattern split across segments still counts).
Runs until SIGTERM, then prints one line: "tcp_bytes=N hits=PATTERN_INDEX:COUNT,...".
Usage: loopcapture.py OUT_FILE HEXPATTERN..."""
import signal
import socket
import struct
import sys

out_path = sys.argv[1]
patterns = [bytes.fromhex(h) for h in sys.argv[2:]]
longest = max((len(p) for p in patterns), default=1)
sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(0x0003))
sock.bind(("lo", 0))
sock.settimeout(0.2)
tails = {}
hits = [0] * len(patterns)
tcp_bytes = 0
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
with open(out_path + ".ready", "w") as f:
    f.write("1\n")
while running:
    try:
        frame, addr = sock.recvfrom(262144)
    except socket.timeout:
        continue
    except InterruptedError:
        continue
    if addr[2] == socket.PACKET_OUTGOING:  # each loopback packet is seen going out and coming in
        continue
    if len(frame) < 14 + 20 or struct.unpack("!H", frame[12:14])[0] != 0x0800:
        continue
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[9] != 6 or len(ip) < ihl + 20:
        continue
    total = struct.unpack("!H", ip[2:4])[0]
    tcp = ip[ihl:total]
    doff = (tcp[12] >> 4) * 4
    payload = tcp[doff:]
    if not payload:
        continue
    tcp_bytes += len(payload)
    key = (ip[12:16], tcp[0:2], ip[16:20], tcp[2:4])
    data = tails.get(key, b"") + payload
    for i, p in enumerate(patterns):
        hits[i] += data.count(p)
    tails[key] = data[-(longest - 1):] if longest > 1 else b""
with open(out_path, "w") as f:
    f.write("tcp_bytes=%d hits=%s\n" % (tcp_bytes, ",".join("%d:%d" % (i, h) for i, h in enumerate(hits))))
