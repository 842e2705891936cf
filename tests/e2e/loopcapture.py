#!/usr/bin/env python3
"""Watches the loopback interface (raw packet socket, root in a private network namespace)
and counts TCP payload bytes and the places where any of the given byte patterns shows in
clear, per direction of each TCP connection (a pattern split across segments still counts).
Runs until SIGTERM, then prints one line: "tcp_bytes=N drops=D hits=PATTERN_INDEX:COUNT,...",
where D counts the packets the kernel dropped because this reader fell behind (0 for a capture
that saw everything).
Usage: loopcapture.py OUT_FILE HEXPATTERN..."""
import ctypes
import signal
import socket
import struct
import sys

SO_ATTACH_FILTER = 26
SO_RCVBUFFORCE = 33
SOL_PACKET = 263
PACKET_STATISTICS = 6

out_path = sys.argv[1]
patterns = [bytes.fromhex(h) for h in sys.argv[2:]]
longest = max((len(p) for p in patterns), default=1)
sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(0x0003))
# The kernel keeps only what is read here: each TCP packet once (loopback shows every packet
# going out and coming in), nothing else. The queue may hold far more than a whole run's TCP
# traffic (tens of MB), so a reader that a loaded machine leaves without a core for a while
# loses nothing; memory is taken only while packets wait.
_ops = [
    (0x20, 0, 0, (-0x1000 + 4) & 0xFFFFFFFF),  # ld the packet type
    (0x15, 4, 0, 4),  # outgoing: drop
    (0x28, 0, 0, 12),  # ldh the ethertype
    (0x15, 0, 2, 0x0800),  # not IPv4: drop
    (0x30, 0, 0, 14 + 9),  # ldb the IP protocol
    (0x15, 1, 0, 6),  # TCP: keep
    (0x06, 0, 0, 0),  # drop
    (0x06, 0, 0, 0x40000),  # keep the whole frame
]
_code = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *op) for op in _ops))
sock.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER, struct.pack("HL", len(_ops), ctypes.addressof(_code)))
sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 512 << 20)
sock.bind(("lo", 0))
sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8)  # counts from here (reading resets them)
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
_, drops = struct.unpack("II", sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
with open(out_path, "w") as f:
    f.write("tcp_bytes=%d drops=%d hits=%s\n" % (tcp_bytes, drops, ",".join("%d:%d" % (i, h) for i, h in enumerate(hits))))
